export type EscapeAction = 'none' | 'close-panel' | 'back'

const TEXT_FIELDS = new Set(['INPUT', 'SELECT', 'TEXTAREA'])

/** What the window-wide Escape key does in the frame. */
export function escape_action(state: {
  player_view: boolean
  focus_tag: string | null | undefined
  panel_open: boolean
  title_open: boolean
}): EscapeAction {
  if (state.player_view) return 'none'
  if (state.focus_tag && TEXT_FIELDS.has(state.focus_tag.toUpperCase())) return 'none'
  if (state.panel_open) return 'close-panel'
  if (state.title_open) return 'back'
  return 'none'
}
