// The title page's episode list: how many rows show, and the filter box.
import type { Episode } from '../../api/records'

export const EPISODE_PAGE = 120
export const FILTER_LIMIT = 60
/** The filter box appears for titles with more episodes than this. */
export const FILTER_FROM = 12

export interface EpisodeFilterResult {
  rows: Episode[]
  /** The episode whose number equals a numeric filter. */
  exact: Episode | null
}

/**
 * A number puts the episode of that number first, then those whose number starts with
 * it; any other text keeps the episodes whose title contains it. At most 60 rows.
 */
export function filter_episodes(episodes: Episode[], query: string): EpisodeFilterResult {
  const q = query.trim()
  if (q === '') return { rows: episodes, exact: null }
  if (/^\d+$/.test(q)) {
    const wanted = Number(q)
    const exact = episodes.filter((e) => Number(e.num) === wanted)
    const starting = episodes.filter((e) => Number(e.num) !== wanted && String(e.num).startsWith(q))
    return { rows: [...exact, ...starting].slice(0, FILTER_LIMIT), exact: exact[0] ?? null }
  }
  const lower = q.toLowerCase()
  return { rows: episodes.filter((e) => (e.title ?? '').toLowerCase().includes(lower)).slice(0, FILTER_LIMIT), exact: null }
}

/** The episode a submitted filter plays: the exact number, else the first row. */
export function submitted_episode(result: EpisodeFilterResult): Episode | null {
  return result.exact ?? result.rows[0] ?? null
}

/** Text of the "show more" button: "+k · shown/total". */
export function more_text(shown: number, total: number): string {
  const k = Math.min(EPISODE_PAGE, total - shown)
  return `+${k} · ${shown}/${total}`
}
