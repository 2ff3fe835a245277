// The site's own search and its list of airing titles. Results stay in the store until
// the site changes; the request counters and the last search key live here.
import { reactive } from 'vue'
import { api } from '../../api/routes'
import type { SiteHit } from '../../api/records'
import { app_store } from '../../store/app_store'
import { open_title } from '../../store/views'
import { error_text } from './format'

export const SITE_SEARCH_DELAY_MS = 300
export const SITE_SUGGESTION_LIMIT = 6

export const site_search_view = reactive({ loading: false, error: '' })
export const site_ongoing_view = reactive({ loading: false, error: '' })

let last_key: string | null = null
let search_request = 0
let search_timer: ReturnType<typeof setTimeout> | null = null
let ongoing_request = 0

function search_key(site: string, text: string): string {
  return `${site}\u0000${text}`
}

export async function run_site_search(): Promise<void> {
  const site = app_store.currentSource
  const text = app_store.searchQuery.trim()
  const key = search_key(site, text)
  if (key === last_key && app_store.searchResults.length > 0) return
  if (text === '') {
    search_request++
    last_key = null
    app_store.searchResults = []
    site_search_view.loading = false
    site_search_view.error = ''
    return
  }
  last_key = key
  const mine = ++search_request
  site_search_view.loading = true
  site_search_view.error = ''
  try {
    const results = await api.site_search(text)
    if (mine === search_request) app_store.searchResults = results
  } catch (error) {
    if (mine === search_request) {
      app_store.searchResults = []
      last_key = null
      site_search_view.error = `${site}: ${error_text(error)}`
    }
  } finally {
    if (mine === search_request) site_search_view.loading = false
  }
}

/** The text or the site changed: search 300 ms later, a newer change restarting the wait. */
export function schedule_site_search(): void {
  cancel_site_search()
  search_timer = setTimeout(() => {
    search_timer = null
    void run_site_search()
  }, SITE_SEARCH_DELAY_MS)
}

export function cancel_site_search(): void {
  if (search_timer !== null) clearTimeout(search_timer)
  search_timer = null
}

/** Enter or the grid's refresh: search at once, also for the same text. */
export function search_site_now(): Promise<void> {
  cancel_site_search()
  last_key = null
  return run_site_search()
}

export async function load_site_ongoing(): Promise<void> {
  const site = app_store.currentSource
  const mine = ++ongoing_request
  site_ongoing_view.loading = true
  site_ongoing_view.error = ''
  try {
    const list = await api.site_ongoing()
    if (mine === ongoing_request) app_store.ongoingResults = list
  } catch (error) {
    if (mine === ongoing_request) {
      app_store.ongoingResults = []
      site_ongoing_view.error = `${site}: ${error_text(error)}`
    }
  } finally {
    if (mine === ongoing_request) site_ongoing_view.loading = false
  }
}

export function open_site_hit(hit: SiteHit): void {
  open_title({
    id: hit.id,
    source: app_store.currentSource,
    title: hit.title,
    description: hit.meta?.description || '',
    poster: hit.meta?.poster || '',
    episodes: [],
    meta: hit.meta ?? {},
  })
}

/** For tests: forget the last key, the counters' pending answers and the timer. */
export function reset_site_lists(): void {
  cancel_site_search()
  last_key = null
  search_request++
  ongoing_request++
  Object.assign(site_search_view, { loading: false, error: '' })
  Object.assign(site_ongoing_view, { loading: false, error: '' })
}
