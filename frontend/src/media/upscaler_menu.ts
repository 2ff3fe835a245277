// The upscaler sub-page of the player menu: the profiles offered and the status line.
import type { UpscalerProfileInfo } from '../api/records'
import type { UpscalerStats } from '../upscaler/runner'

/** Shown until the server's profile list answers. */
export const MENU_PROFILES_BEFORE_ANSWER: readonly [string, string][] = [
  ['performance', 'Anime4K S'],
  ['balanced', 'Anime4K Restore S + Upscale M'],
  ['quality', 'Anime4K Restore M + Upscale M'],
  ['animejanai_hd_v3', 'Anime4K Restore VL + Upscale VL'],
]

export function profile_pairs(profiles: readonly UpscalerProfileInfo[]): [string, string][] {
  return profiles.map((p) => [p.id, p.label ?? p.id])
}

/** The profiles the menu lists: those the settings make visible plus the current one, or all when none are chosen. */
export function offered_profiles(pairs: readonly [string, string][], visible: readonly string[], current: string): [string, string][] {
  if (visible.length === 0) return [...pairs]
  return pairs.filter(([id]) => visible.includes(id) || id === current)
}

export function profile_label(pairs: readonly [string, string][], id: string): string {
  return pairs.find(([pid]) => pid === id)?.[1] ?? id
}

/** "{passes} passes · {w}×{h} · {fps} fps · {ms} ms". */
export function upscaler_status_line(stats: UpscalerStats, passes_word: string): string {
  return `${stats.passes} ${passes_word} · ${stats.width}×${stats.height} · ${stats.fps} fps · ${stats.ms} ms`
}
