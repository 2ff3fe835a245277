// Small rules of the player's bars: when they hide, where the seek tooltip goes.

export const CONTROLS_HIDE_MS = 2800
export const VOLUME_OVERLAY_MS = 1100
const TOOLTIP_EDGE_PX = 24

/** The bars may hide after a quiet spell only in the fullscreen player while it plays and no panel is open. */
export function controls_may_hide(state: { fullscreen: boolean; playing: boolean; menu_open: boolean; picker_open: boolean }): boolean {
  return state.fullscreen && state.playing && !state.menu_open && !state.picker_open
}

/** The time under the pointer on the seek bar. */
export function time_at(pointer_x: number, bar_width: number, duration: number): number {
  if (!(bar_width > 0) || !(duration > 0)) return 0
  return Math.min(duration, Math.max(0, (pointer_x / bar_width) * duration))
}

/** Left edge of the tooltip, kept 24 px from each end of the bar. */
export function tooltip_left(pointer_x: number, bar_width: number): number {
  if (bar_width <= 2 * TOOLTIP_EDGE_PX) return bar_width / 2
  return Math.min(bar_width - TOOLTIP_EDGE_PX, Math.max(TOOLTIP_EDGE_PX, pointer_x))
}
