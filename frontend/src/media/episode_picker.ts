// The player's episode picker: what the filter box lists.
import type { Episode } from '../api/records'

export const PICKER_RESULTS = 80
export const PICKER_WINDOW = 300

export interface PickerRow {
  episode: Episode
  index: number
}

export function picker_rows(episodes: readonly Episode[], filter: string, current_index: number): PickerRow[] {
  const rows = episodes.map((episode, index) => ({ episode, index }))
  const text = filter.trim()
  if (text === '') {
    if (rows.length <= PICKER_WINDOW) return rows
    const start = Math.max(0, Math.min(current_index - 100, rows.length - PICKER_WINDOW))
    return rows.slice(start, start + PICKER_WINDOW)
  }
  if (/^[0-9]+$/.test(text)) {
    const exact = rows.filter((r) => String(r.episode.num) === text)
    const starting = rows.filter((r) => String(r.episode.num) !== text && String(r.episode.num).startsWith(text))
    return [...exact, ...starting].slice(0, PICKER_RESULTS)
  }
  const needle = text.toLowerCase()
  return rows.filter((r) => (r.episode.title ?? '').toLowerCase().includes(needle)).slice(0, PICKER_RESULTS)
}
