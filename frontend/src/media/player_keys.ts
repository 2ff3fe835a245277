// Keys of the player, taken on the window: which presses it takes and what each does.

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'number', 'email', 'url', 'password', 'tel'])
const REPEATING = new Set(['ArrowUp', 'ArrowDown'])

export interface KeyPress {
  code: string
  shiftKey: boolean
  ctrlKey: boolean
  metaKey: boolean
  altKey: boolean
  repeat: boolean
}

export interface FocusInfo {
  tag: string
  type?: string | null
}

/** True when the player may take the press: not typed into a text field, no modifier but Shift. */
export function player_takes_key(press: KeyPress, focus: FocusInfo | null | undefined): boolean {
  if (press.ctrlKey || press.metaKey || press.altKey) return false
  if (press.repeat && !REPEATING.has(press.code)) return false
  const tag = focus?.tag?.toUpperCase() ?? ''
  if (tag === 'TEXTAREA' || tag === 'SELECT') return false
  if (tag === 'INPUT' && TEXT_INPUT_TYPES.has((focus?.type ?? 'text').toLowerCase())) return false
  return true
}

export type KeyAction =
  | { kind: 'toggle-play' }
  | { kind: 'seek'; delta: number }
  | { kind: 'volume'; delta: number }
  | { kind: 'fullscreen' }
  | { kind: 'mute' }
  | { kind: 'sidebar' }
  | { kind: 'escape' }

/** The action of a physical key in the player view, or in the floating player when `mini`. */
export function key_action(code: string, shift: boolean, mini: boolean): KeyAction | null {
  switch (code) {
    case 'Space':
      return { kind: 'toggle-play' }
    case 'ArrowUp':
      return { kind: 'volume', delta: 0.05 }
    case 'ArrowDown':
      return { kind: 'volume', delta: -0.05 }
    case 'KeyM':
      return { kind: 'mute' }
  }
  if (mini) return null
  switch (code) {
    case 'ArrowLeft':
      return { kind: 'seek', delta: shift ? -10 : -5 }
    case 'ArrowRight':
      return { kind: 'seek', delta: shift ? 10 : 5 }
    case 'KeyF':
      return { kind: 'fullscreen' }
    case 'KeyB':
      return { kind: 'sidebar' }
    case 'Escape':
      return { kind: 'escape' }
  }
  return null
}

export type EscapeStep = 'close-picker' | 'close-menu' | 'leave-fullscreen' | 'back'

export function escape_step(state: { picker_open: boolean; menu_open: boolean; fullscreen: boolean }): EscapeStep {
  if (state.picker_open) return 'close-picker'
  if (state.menu_open) return 'close-menu'
  if (state.fullscreen) return 'leave-fullscreen'
  return 'back'
}

/** A seek target clamped to the episode. */
export function seek_target(time: number, delta: number, duration: number): number {
  const end = Number.isFinite(duration) && duration > 0 ? duration : Math.max(0, time + delta)
  return Math.min(end, Math.max(0, time + delta))
}
