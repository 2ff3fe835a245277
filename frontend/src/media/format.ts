// Texts of the player's numbers: times, rates and percentages.

/** h:mm:ss, or m:ss under an hour; "0:00" when the time is not known. */
export function format_time(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '0:00'
  const whole = Math.floor(seconds)
  const h = Math.floor(whole / 3600)
  const m = Math.floor((whole % 3600) / 60)
  const s = whole % 60
  const ss = String(s).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`
}

export const PLAYBACK_RATES: readonly number[] = [0.5, 0.75, 1, 1.25, 1.5, 2]

/** "{rate}×", or the given word for normal speed. */
export function rate_label(rate: number, normal: string): string {
  return rate === 1 ? normal : `${rate}×`
}

export function percent(volume: number): string {
  return `${Math.round(volume * 100)}%`
}
