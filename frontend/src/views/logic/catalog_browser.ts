// The catalogue browser of the search and ongoing views: its query, filters, paging,
// suggestions and the continue-watching row. The browser's state lives in the store so
// that returning to a view shows the same page; the request counters live here.
import { reactive } from 'vue'
import { api } from '../../api/routes'
import type { QueryValue } from '../../api/addresses'
import type { CatalogItem, Genre } from '../../api/records'
import { app_store, initial_catalog_state } from '../../store/app_store'
import { is_finished } from '../../store/memories'
import type { CatalogBrowserState, HistoryEntry } from '../../store/types'
import { RequestError } from '../../api/request'
import { error_text } from './format'

export type CatalogMode = 'search' | 'ongoing'

export const KINDS = ['tv', 'movie', 'ova', 'ona', 'special', 'tv_special'] as const
export const STATUSES = ['ongoing', 'released', 'anons'] as const
export const ORDERS = ['popularity', 'ranked', 'aired_on', 'name'] as const
export const CATALOG_PAGE_SIZE = 24
export const SUGGESTION_LIMIT = 6
export const TYPING_DELAY_MS = 350
export const CONTINUE_ROW_LIMIT = 12
export const FIRST_YEAR = 1970

/** Years offered by the year filter: next year down to 1970. */
export function year_options(now: Date = new Date()): number[] {
  const years: number[] = []
  for (let y = now.getFullYear() + 1; y >= FIRST_YEAR; y--) years.push(y)
  return years
}

/**
 * The query of one catalogue page. With search words and the default order the order is
 * left out, so that the server's relevance order applies.
 */
export function catalog_query(state: CatalogBrowserState, page: number): Record<string, QueryValue> {
  const q = state.q.trim()
  return {
    q,
    kind: state.kind,
    status: state.status,
    genre: state.genre,
    season: state.year,
    order: q !== '' && state.order === 'popularity' ? '' : state.order,
    page,
    limit: CATALOG_PAGE_SIZE,
  }
}

export function has_filters(state: CatalogBrowserState, mode: CatalogMode): boolean {
  const start = initial_catalog_state(mode)
  return (
    state.q !== start.q ||
    state.kind !== start.kind ||
    state.status !== start.status ||
    state.genre !== start.genre ||
    state.year !== start.year ||
    state.order !== start.order
  )
}

export function reset_filters(state: CatalogBrowserState, mode: CatalogMode): void {
  const start = initial_catalog_state(mode)
  state.q = start.q
  state.kind = start.kind
  state.status = start.status
  state.genre = start.genre
  state.year = start.year
  state.order = start.order
}

export function status_dot_class(status: string | null | undefined): string {
  if (status === 'ongoing') return 'bg-secondary-400'
  if (status === 'anons') return 'bg-sakura-400'
  return 'bg-gray-500'
}

/** "12/24" for an airing title (aired of total), else the total; empty when nothing is known. */
export function episode_count(item: Pick<CatalogItem, 'status' | 'episodes' | 'episodes_aired'>): string {
  const total = Number(item.episodes) || 0
  const aired = Number(item.episodes_aired) || 0
  if (item.status === 'ongoing') {
    if (aired === 0 && total === 0) return ''
    return total > 0 ? `${aired}/${total}` : String(aired)
  }
  return total > 0 ? String(total) : ''
}

export function genre_label(genre: Genre, lang: string): string {
  return lang === 'ru' && genre.russian ? genre.russian : genre.name || genre.russian
}

function same_continue_title(a: HistoryEntry, b: HistoryEntry): boolean {
  const filled = (v: unknown) => v !== null && v !== undefined && v !== ''
  if (filled(a.catalog_id) && filled(b.catalog_id)) return String(a.catalog_id) === String(b.catalog_id)
  return (a.title ?? '').trim().toLowerCase() === (b.title ?? '').trim().toLowerCase()
}

/**
 * History entries worth continuing: titled, one per title, at most 12. A title whose last
 * episode played to its end stays when it has a later episode, shown as that one from its start.
 */
export function continue_row(history: HistoryEntry[]): HistoryEntry[] {
  const row: HistoryEntry[] = []
  for (const entry of history) {
    if (!entry?.title) continue
    if (row.some((kept) => same_continue_title(kept, entry))) continue
    if (is_finished(Number(entry.time_pos) || 0, Number(entry.duration) || 0)) {
      const next = entry.next_episode_num
      if (next === null || next === undefined || !Number.isFinite(Number(next))) continue
      row.push({ ...entry, episode_num: Number(next), episode_id: '', episode_title: '', time_pos: 0, duration: 0 })
    } else {
      row.push(entry)
    }
    if (row.length >= CONTINUE_ROW_LIMIT) break
  }
  return row
}

/**
 * Whether a failed page means the catalogue cannot be reached: a refused connection, a
 * time-out, or the server's 5xx (its mirror walk found no mirror). A 4xx answer is the
 * server's own refusal and is shown as it gave it.
 */
export function catalog_unreachable(error: unknown): boolean {
  return !(error instanceof RequestError) || !error.fatal || (error.status ?? 0) >= 500
}

export interface CatalogBrowserView {
  loading: boolean
  /** The failure as the request reported it. */
  error: string
  /** The failure means the catalogue cannot be reached: the view says so in words, the text small under them. */
  unreachable: boolean
  suggestions: CatalogItem[]
  suggestionsShown: boolean
  genres: Genre[]
}

export interface CatalogBrowserHooks {
  /** Called after a page of the latest request arrived: the list goes back to its top. */
  to_top?: () => void
}

/** One mounted browser: loads pages into the store's state and keeps only the latest answer. */
export function create_catalog_browser(mode: CatalogMode, hooks: CatalogBrowserHooks = {}) {
  const view = reactive<CatalogBrowserView>({ loading: false, error: '', unreachable: false, suggestions: [], suggestionsShown: false, genres: [] })
  let request = 0
  let suggestion_request = 0
  let typing: ReturnType<typeof setTimeout> | null = null
  const state = () => app_store.catalog[mode]

  function stop_typing(): void {
    if (typing !== null) clearTimeout(typing)
    typing = null
  }

  async function load(page: number): Promise<void> {
    const mine = ++request
    const s = state()
    view.loading = true
    view.error = ''
    view.unreachable = false
    s.page = page
    try {
      const answer = await api.catalog_page(catalog_query(s, page))
      if (mine !== request) return
      s.items = Array.isArray(answer?.items) ? answer.items : []
      s.hasNext = Boolean(answer?.has_next)
      s.loaded = true
      s.scroll = 0
      hooks.to_top?.()
    } catch (error) {
      if (mine !== request) return
      // What the grid held answered another query or page: it does not stand for this one.
      s.items = []
      s.hasNext = false
      view.error = error_text(error)
      view.unreachable = catalog_unreachable(error)
    } finally {
      if (mine === request) view.loading = false
    }
  }

  async function refresh_suggestions(): Promise<void> {
    const mine = ++suggestion_request
    const q = state().q.trim()
    if (mode !== 'search' || q.length < 2) {
      view.suggestions = []
      return
    }
    try {
      const answer = await api.catalog_page({ q, limit: SUGGESTION_LIMIT })
      if (mine !== suggestion_request || state().q.trim() !== q) return
      view.suggestions = Array.isArray(answer?.items) ? answer.items : []
    } catch {
      if (mine === suggestion_request) view.suggestions = []
    }
  }

  return {
    view,
    load,
    refresh_suggestions,
    /** A key typed in the search box: page 1 and the suggestions follow 350 ms after the last one. */
    typed(): void {
      stop_typing()
      typing = setTimeout(() => {
        typing = null
        void load(1)
        void refresh_suggestions()
      }, TYPING_DELAY_MS)
    },
    filter_changed(): Promise<void> {
      return load(1)
    },
    enter(): Promise<void> {
      stop_typing()
      view.suggestionsShown = false
      return load(1)
    },
    clear(): Promise<void> {
      stop_typing()
      state().q = ''
      suggestion_request++
      view.suggestions = []
      return load(1)
    },
    reset(): Promise<void> {
      stop_typing()
      reset_filters(state(), mode)
      suggestion_request++
      view.suggestions = []
      return load(1)
    },
    refresh(): Promise<void> {
      return load(state().page || 1)
    },
    async load_genres(): Promise<void> {
      try {
        view.genres = await api.genres()
      } catch {
        // the genre filter simply offers none
      }
    },
    dispose(): void {
      stop_typing()
      request++
      suggestion_request++
    },
  }
}

export type CatalogBrowserController = ReturnType<typeof create_catalog_browser>
