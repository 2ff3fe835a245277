// Volume steps of the player: keys, the wheel over the picture, mute and unmute.

export const KEY_VOLUME_STEP = 0.05
const WHEEL_MIN_CHANGE = 0.005
const WHEEL_MIN_STEP = 0.02
const WHEEL_MAX_STEP = 0.12
const DOM_DELTA_PIXEL = 0

/** The volume step of one wheel event, 0 when it is too small to count; scrolling up raises. */
export function wheel_step(delta_y: number, delta_mode: number): number {
  if (!Number.isFinite(delta_y)) return 0
  const change = delta_mode === DOM_DELTA_PIXEL ? -delta_y / 400 : -delta_y * 0.05
  const size = Math.abs(change)
  if (size < WHEEL_MIN_CHANGE) return 0
  return Math.sign(change) * Math.min(WHEEL_MAX_STEP, Math.max(WHEEL_MIN_STEP, size))
}

/** The volume after a step, rounded to hundredths (clamping is the setter's work). */
export function stepped_volume(volume: number, step: number): number {
  return Math.round((volume + step) * 100) / 100
}

/** Mute remembers the volume it silenced; unmute gives it back, 1 when there is none. */
export class MuteMemory {
  private before: number | null = null

  toggle(volume: number): number {
    if (volume > 0) {
      this.before = volume
      return 0
    }
    const restored = this.before ?? 1
    this.before = null
    return restored > 0 ? restored : 1
  }
}
