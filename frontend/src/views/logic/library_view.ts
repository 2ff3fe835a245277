// The library view's tabs, search, watch line, export and import; the history view's rows.
import { reactive } from 'vue'
import { api } from '../../api/routes'
import type { LibraryEntry } from '../../api/records'
import { translate } from '../../i18n'
import { load_library } from '../../store/server_lists'
import type { HistoryEntry, OpenTitle } from '../../store/types'
import { catalog_title } from '../../store/views'
import { error_text, format_clock, is_unavailable, progress_percent, save_file } from './format'

export const LIBRARY_TABS = ['all', 'watching', 'planned', 'completed', 'dropped', 'liked', 'favorite'] as const
export type LibraryTab = (typeof LIBRARY_TABS)[number]

export const WATCH_STATUSES = ['watching', 'planned', 'completed', 'dropped'] as const

export function in_tab(entry: LibraryEntry, tab: LibraryTab): boolean {
  if (tab === 'all') return true
  if (tab === 'liked') return Boolean(entry.liked)
  if (tab === 'favorite') return Boolean(entry.favorite)
  return entry.status === tab
}

export function tab_counts(entries: LibraryEntry[]): Record<LibraryTab, number> {
  const counts = Object.fromEntries(LIBRARY_TABS.map((tab) => [tab, 0])) as Record<LibraryTab, number>
  for (const entry of entries) for (const tab of LIBRARY_TABS) if (in_tab(entry, tab)) counts[tab]++
  return counts
}

export function library_list(entries: LibraryEntry[], tab: LibraryTab, search: string): LibraryEntry[] {
  const q = search.trim().toLowerCase()
  return entries.filter(
    (e) => in_tab(e, tab) && (q === '' || (e.title ?? '').toLowerCase().includes(q) || (e.name ?? '').toLowerCase().includes(q)),
  )
}

/** "Episode 3 of 12 · 4:10 / 23:40" from the history entry of this catalogue title, or nothing. */
export function watch_line(entry: LibraryEntry, history: HistoryEntry[]): string {
  const watched = history.find((h) => h.catalog_id !== null && h.catalog_id !== undefined && String(h.catalog_id) === String(entry.id))
  if (!watched) return ''
  const total = entry.episodes_aired > 0 ? entry.episodes_aired : entry.episodes > 0 ? entry.episodes : 0
  let line = total > 0 ? translate('library.episodeOf', { n: watched.episode_num, total }) : translate('history.episode', { n: watched.episode_num })
  const time = Number(watched.time_pos) || 0
  if (time > 5) {
    line += ` · ${format_clock(time)}`
    if (Number(watched.duration) > 0) line += ` / ${format_clock(watched.duration)}`
  }
  return line
}

/** The catalogue title a library card opens. */
export function entry_title(entry: LibraryEntry): OpenTitle {
  return catalog_title({
    id: entry.id,
    title: entry.title,
    name: entry.name,
    poster: entry.poster,
    poster_full: entry.poster_full,
    kind: entry.kind,
    year: entry.year,
    score: entry.score,
    episodes: entry.episodes,
    episodes_aired: entry.episodes_aired ?? 0,
    status: null,
  })
}

/** "korvel-library-YYYY-MM-DD.json", the UTC date of now. */
export function export_file_name(now: Date = new Date()): string {
  return `korvel-library-${now.toISOString().slice(0, 10)}.json`
}

/** The chosen file's object; a file without a list `entries` fails before anything is sent. */
export function parse_import_file(text: string): Record<string, unknown> {
  const value: unknown = JSON.parse(text)
  if (value === null || typeof value !== 'object' || Array.isArray(value) || !Array.isArray((value as Record<string, unknown>).entries)) {
    throw new Error('entries[] not found')
  }
  return value as Record<string, unknown>
}

export interface LibraryMessage {
  ok: boolean
  text: string
}

export const library_view = reactive<{ message: LibraryMessage | null; busy: boolean; unavailable: { export: boolean; import: boolean } }>({
  message: null,
  busy: false,
  unavailable: { export: false, import: false },
})

function count(value: unknown): number {
  const n = Number(value)
  return Number.isFinite(n) ? n : 0
}

export async function export_library(now: () => Date = () => new Date()): Promise<void> {
  library_view.message = null
  try {
    const document = await api.library_export()
    save_file(export_file_name(now()), 'application/json', JSON.stringify(document, null, 2))
  } catch (error) {
    if (is_unavailable(error)) library_view.unavailable.export = true
    else library_view.message = { ok: false, text: error_text(error) }
  }
}

export async function import_library(text: string, replace: boolean): Promise<void> {
  library_view.message = null
  library_view.busy = true
  try {
    const file = parse_import_file(text)
    const result = await api.library_import(file, replace ? 'replace' : 'merge')
    await load_library()
    library_view.message = {
      ok: true,
      text: translate('library.imported', {
        added: count(result.added),
        updated: count(result.updated),
        skipped: count(result.skipped),
        invalid: count(result.invalid),
      }),
    }
  } catch (error) {
    if (is_unavailable(error)) library_view.unavailable.import = true
    else library_view.message = { ok: false, text: translate('library.importFailed', { error: error_text(error) }) }
  } finally {
    library_view.busy = false
  }
}

/** For tests and a fresh page. */
export function reset_library_view(): void {
  library_view.message = null
  library_view.busy = false
  library_view.unavailable = { export: false, import: false }
}

// History view

export interface HistoryTimeLine {
  /** Percentage of the bar, or null without a known duration. */
  bar: number | null
  text: string
}

/** The watched time of a history row, shown above 5 s. */
export function history_time_line(entry: HistoryEntry): HistoryTimeLine | null {
  const time = Number(entry.time_pos) || 0
  if (time <= 5) return null
  const duration = Number(entry.duration) || 0
  return {
    bar: duration > 0 ? progress_percent(time, duration) : null,
    text: duration > 0 ? `${format_clock(time)} / ${format_clock(duration)}` : format_clock(time),
  }
}

export function history_episode_line(entry: HistoryEntry): string {
  const base = translate('history.episode', { n: entry.episode_num })
  return entry.episode_title ? `${base} · ${entry.episode_title}` : base
}

export function local_date_time(ms: number): string {
  const n = Number(ms)
  if (!Number.isFinite(n) || n <= 0) return ''
  return new Date(n).toLocaleString()
}

export function history_site_line(entry: HistoryEntry): string {
  const when = local_date_time(entry.updated_at)
  return when ? `${entry.source} · ${when}` : entry.source
}
