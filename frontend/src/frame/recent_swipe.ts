export type SwipeResult = 'pin' | 'remove' | null

export const SWIPE_MIN_PX = 30
export const SWIPE_RATIO = 1.5

/** A horizontal swipe over a recent title: to the right toggles its pin, to the left removes it. */
export function swipe_result(dx: number, dy: number): SwipeResult {
  if (Math.abs(dx) < SWIPE_MIN_PX) return null
  if (Math.abs(dx) < SWIPE_RATIO * Math.abs(dy)) return null
  return dx > 0 ? 'pin' : 'remove'
}
