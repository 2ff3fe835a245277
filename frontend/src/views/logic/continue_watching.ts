// What the title page's continue button plays, from the watch history.
import type { Episode } from '../../api/records'
import { is_finished } from '../../store/memories'
import type { HistoryEntry, OpenTitle } from '../../store/types'
import { format_clock } from './format'

export interface ContinuePlan {
  /** Dictionary key of the button's text. */
  label: 'detail.start' | 'detail.continue' | 'detail.continueAt' | 'detail.continueOther'
  episode: Episode
  n?: number
  time?: string
  source?: string
  /** The other site's episode is missing here: the note and its switch button. */
  missing?: { n: number; entry: HistoryEntry }
}

function same(a: unknown, b: unknown): boolean {
  return a !== null && a !== undefined && a !== '' && b !== null && b !== undefined && String(a) === String(b)
}

/** The history entry of this title on the current site. */
export function own_history_entry(history: HistoryEntry[], title: OpenTitle | null, site: string): HistoryEntry | null {
  if (!title) return null
  const cid = title.catalog?.id
  return (
    history.find((e) => e.source === site && (cid !== null && cid !== undefined ? same(e.catalog_id, cid) : same(e.id, title.id))) ?? null
  )
}

/** A history entry of this catalogue title on another site. */
export function other_history_entry(history: HistoryEntry[], title: OpenTitle | null, site: string): HistoryEntry | null {
  const cid = title?.catalog?.id
  if (cid === null || cid === undefined) return null
  return history.find((e) => e.source !== site && same(e.catalog_id, cid)) ?? null
}

function finished(entry: HistoryEntry): boolean {
  return is_finished(Number(entry.time_pos) || 0, Number(entry.duration) || 0)
}

export function continue_plan(history: HistoryEntry[], title: OpenTitle | null, episodes: Episode[], site: string): ContinuePlan | null {
  if (!title || episodes.length === 0) return null
  const first = episodes[0]
  const own = own_history_entry(history, title, site)
  const i = own ? episodes.findIndex((e) => String(e.id) === String(own.episode_id)) : -1
  if (own && i >= 0) {
    const done = finished(own)
    if (done && i + 1 < episodes.length) {
      return { label: 'detail.continue', episode: episodes[i + 1], n: episodes[i + 1].num }
    }
    const time = Number(own.time_pos) || 0
    const at = done || time < 5 ? 0 : time
    const episode = episodes[i]
    return at > 0
      ? { label: 'detail.continueAt', episode, n: episode.num, time: format_clock(at) }
      : { label: 'detail.continue', episode, n: episode.num }
  }
  const other = other_history_entry(history, title, site)
  if (other) {
    const j = episodes.findIndex((e) => Number(e.num) === Number(other.episode_num))
    if (j >= 0) {
      const episode = finished(other) && j + 1 < episodes.length ? episodes[j + 1] : episodes[j]
      return { label: 'detail.continueOther', episode, n: episode.num, source: other.source }
    }
    return { label: 'detail.start', episode: first, missing: { n: other.episode_num, entry: other } }
  }
  return { label: 'detail.start', episode: first }
}
