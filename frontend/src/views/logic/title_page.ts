// The title page's loading: catalogue details, matching a catalogue title to a title of
// the configured site, loading a site title's episodes, the manual search and the site
// switch. The open title itself lives in the store; what only the page shows lives here.
import { reactive } from 'vue'
import { api } from '../../api/routes'
import type { Candidate, SiteHit } from '../../api/records'
import { app_store } from '../../store/app_store'
import { remember_match, remembered_match } from '../../store/memories'
import { choose_source } from '../../store/settings'
import type { MatchState, OpenTitle } from '../../store/types'
import { idle_match, set_episodes, update_open_title } from '../../store/views'
import { error_text } from './format'

export const MANUAL_RESULT_LIMIT = 12

export interface TitlePageState {
  /** Text of the last failed episode load of the open title. */
  error: string
  episodesLoading: boolean
  /** The panel opened by "Wrong title?". */
  wrongOpen: boolean
  /** A failed site switch. */
  siteError: string
  /** The catalogue id whose details failed to load: its description stays empty, not loading. */
  detailsFailed: string | null
  manual: { text: string; results: SiteHit[]; searching: boolean; searched: boolean; error: string }
}

export const title_page = reactive<TitlePageState>({
  error: '',
  episodesLoading: false,
  wrongOpen: false,
  siteError: '',
  detailsFailed: null,
  manual: { text: '', results: [], searching: false, searched: false, error: '' },
})

function catalog_id(title: OpenTitle | null | undefined): string | null {
  const id = title?.catalog?.id
  return id === null || id === undefined ? null : String(id)
}

/** Identity of an open title: the catalogue id for catalogue titles, else site and id. */
export function title_identity(title: OpenTitle | null | undefined): string {
  if (!title) return ''
  const cid = catalog_id(title)
  return cid !== null ? `c:${cid}` : `s:${title.source ?? ''}:${title.id ?? ''}`
}

/** Whether `current` is still the title noted earlier (catalogue id, else id). */
function still_open(noted: OpenTitle, current: OpenTitle | null): boolean {
  if (!current) return false
  const cid = catalog_id(noted)
  if (cid !== null) return catalog_id(current) === cid
  return catalog_id(current) === null && String(current.id ?? '') === String(noted.id ?? '')
}

function same_catalog_and_site(cid: string, site: string): boolean {
  return catalog_id(app_store.currentAnime) === cid && app_store.currentSource === site
}

function set_match(match: MatchState): void {
  update_open_title({ match })
}

function clear_manual(text: string): void {
  manual_request++
  Object.assign(title_page.manual, { text, results: [], searching: false, searched: false, error: '' })
}

/** A new title is shown: page-only state starts over. */
export function reset_title_page(title: OpenTitle | null): void {
  title_page.error = ''
  title_page.wrongOpen = false
  title_page.siteError = ''
  clear_manual(title?.title ?? '')
}

// Details

const details_in_flight = new Set<string>()

export async function load_details(): Promise<void> {
  const title = app_store.currentAnime
  const cid = catalog_id(title)
  if (!title || cid === null || title.details || details_in_flight.has(cid)) return
  details_in_flight.add(cid)
  if (title_page.detailsFailed === cid) title_page.detailsFailed = null
  try {
    const details = await api.catalog_details(cid)
    const current = app_store.currentAnime
    if (!current || catalog_id(current) !== cid || !details) return
    update_open_title({
      details,
      description: details.description || current.description,
      meta: {
        ...current.meta,
        year: details.year ?? current.meta?.year ?? null,
        genres: (details.genres ?? []).map((g) => g.russian || g.name),
      },
    })
  } catch {
    // the header shows what the catalogue item had
    if (catalog_id(app_store.currentAnime) === cid) title_page.detailsFailed = cid
  } finally {
    details_in_flight.delete(cid)
  }
}

/**
 * What the header's description shows: the text; "loading" while the details (or a site
 * title's answer) that may carry one are still on their way; "empty" once they came without.
 */
export function description_state(title: OpenTitle | null, page: Pick<TitlePageState, 'detailsFailed' | 'episodesLoading'>): 'text' | 'loading' | 'empty' {
  if (!title) return 'empty'
  if (title.description) return 'text'
  const cid = catalog_id(title)
  if (cid !== null) return title.details || page.detailsFailed === cid ? 'empty' : 'loading'
  return page.episodesLoading ? 'loading' : 'empty'
}

// Site title

let load_token = 0

/** Loads a site title's details and episodes into the open title; true when it has episodes. */
export async function load_site_title(id: string): Promise<boolean> {
  const noted = app_store.currentAnime
  if (!noted) return false
  const mine = ++load_token
  title_page.episodesLoading = true
  title_page.error = ''
  try {
    const answer = await api.site_title(id)
    if (!still_open(noted, app_store.currentAnime)) return false
    if (catalog_id(noted) === null) {
      const patch: Record<string, unknown> = {}
      for (const [name, value] of Object.entries(answer ?? {})) {
        if (value !== undefined && value !== null && value !== '') patch[name] = value
      }
      update_open_title(patch as Partial<OpenTitle>)
    }
    const list = Array.isArray(answer?.episodes) ? answer.episodes : []
    set_episodes(list)
    return list.length > 0
  } catch (error) {
    if (still_open(noted, app_store.currentAnime)) title_page.error = error_text(error)
    return false
  } finally {
    if (mine === load_token) title_page.episodesLoading = false
  }
}

/** A site title is loaded when it belongs to the current site (or names none). */
export function site_title_loads_here(title: OpenTitle | null, site: string): boolean {
  return !!title && catalog_id(title) === null && !!title.id && (!title.source || title.source === site)
}

// Matching

export function needs_matching(title: OpenTitle | null, site: string): boolean {
  if (!title || catalog_id(title) === null) return false
  const match = title.match
  return !match || match.state === 'idle' || match.state === 'loading' || match.source !== site
}

let matching: string | null = null

/** Takes a site title for the open catalogue title and loads its episodes. */
export async function choose_match(
  candidate: Pick<Candidate, 'id' | 'title'>,
  site: string,
  remember = true,
  keep?: Candidate[],
): Promise<void> {
  const title = app_store.currentAnime
  const cid = catalog_id(title)
  if (!title || cid === null) return
  const chosen = { id: String(candidate.id), title: candidate.title ?? '' }
  const candidates = keep ?? title.match?.candidates ?? []
  update_open_title({ sourceId: chosen.id, episodes: [], match: { state: 'loading', source: site, chosen, candidates } })
  set_episodes([])
  title_page.wrongOpen = false
  const found = await load_site_title(chosen.id)
  if (!same_catalog_and_site(cid, site)) return
  if (found) {
    if (remember) remember_match(cid, site, chosen)
    set_match({ state: 'found', source: site, chosen, candidates })
  } else {
    const message = title_page.error
    set_match({ state: message ? 'error' : 'empty', source: site, chosen, candidates, message })
  }
}

/** Matches the open catalogue title on the current site; `force` runs again while one runs. */
export async function run_matching(force = false): Promise<void> {
  const title = app_store.currentAnime
  const cid = catalog_id(title)
  if (!title || cid === null) return
  const site = app_store.currentSource
  const key = `${cid}|${site}`
  if (!force && matching === key) return
  matching = key
  try {
    title_page.error = ''
    title_page.wrongOpen = false
    const preset = title.preset && title.preset.source === site ? { id: title.preset.id, title: title.preset.title } : null
    const taken = preset ?? remembered_match(cid, site)
    if (taken) {
      set_match({ state: 'loading', source: site, chosen: taken, candidates: [] })
      await choose_match({ id: taken.id, title: taken.title }, site, false, [])
      return
    }
    set_match({ state: 'loading', source: site, candidates: [] })
    try {
      const result = await api.match(cid, site)
      if (!same_catalog_and_site(cid, site)) return
      const candidates = Array.isArray(result?.candidates) ? result.candidates : []
      if (result?.best) await choose_match(result.best, site, false, candidates)
      else if (candidates.length > 0) set_match({ state: 'unsure', source: site, candidates })
      else set_match({ state: 'none', source: site, candidates: [] })
    } catch (error) {
      if (same_catalog_and_site(cid, site)) set_match({ state: 'error', source: site, candidates: [], message: error_text(error) })
    }
  } finally {
    if (matching === key) matching = null
  }
}

/** "Match again" and the retry of the failed states: forget the choice and match anew. */
export function rematch(): Promise<void> {
  const title = app_store.currentAnime
  const cid = catalog_id(title)
  if (!title || cid === null) return Promise.resolve()
  remember_match(cid, app_store.currentSource, null)
  update_open_title({ preset: null, sourceId: null, episodes: [], match: idle_match() })
  set_episodes([])
  return run_matching(true)
}

// Manual search on the site

let manual_request = 0

export async function manual_search(): Promise<void> {
  const text = title_page.manual.text.trim()
  if (!text) return
  const mine = ++manual_request
  const manual = title_page.manual
  manual.searching = true
  manual.error = ''
  manual.results = []
  manual.searched = false
  try {
    const results = await api.site_search(text)
    if (mine === manual_request) manual.results = results.slice(0, MANUAL_RESULT_LIMIT)
  } catch (error) {
    if (mine === manual_request) manual.error = error_text(error)
  } finally {
    if (mine === manual_request) {
      manual.searching = false
      manual.searched = true
    }
  }
}

export function choose_manual_result(hit: SiteHit): Promise<void> {
  manual_request++
  Object.assign(title_page.manual, { results: [], searched: false, searching: false })
  return choose_match({ id: hit.id, title: hit.title }, app_store.currentSource, true)
}

// Site switch

let listing: Promise<string[]> | null = null

/** The site names the switch offers, asked once per page (the list does not change while the program runs). */
export function site_names(): Promise<string[]> {
  listing ??= api.site_list().then((sites) => sites.map((s) => s.name).filter((n): n is string => typeof n === 'string' && n !== ''))
  return listing
}

export async function switch_site(name: string): Promise<void> {
  if (name === app_store.currentSource) return
  title_page.wrongOpen = false
  title_page.siteError = ''
  clear_manual(app_store.currentAnime?.title ?? '')
  try {
    await choose_source(name)
  } catch (error) {
    title_page.siteError = error_text(error)
  }
}
