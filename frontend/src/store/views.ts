// Opening views, titles and episodes; what happens when the configured site changes.
import { api } from '../api/routes'
import type { CatalogItem, Episode } from '../api/records'
import { refresh_discord_browse } from '../bridges/discord'
import { close_mini_window } from '../bridges/mini_window'
import { app_store } from './app_store'
import { add_recent, record_history } from './memories'
import { clear_keep_flag, go_back, nav_push, nav_reset, set_keep_flag, store_snapshot } from './navigation'
import { choose_source } from './settings'
import type { HistoryEntry, OpenTitle, RecentEntry, TitlePreset, ViewName } from './types'

export function idle_match(): NonNullable<OpenTitle['match']> {
  return { state: 'idle', source: null, candidates: [] }
}

/** The open-title form of a catalogue item. */
export function catalog_title(item: Partial<CatalogItem> & { id: number | string }, preset: TitlePreset | null = null): OpenTitle {
  return {
    id: null,
    sourceId: null,
    title: item.title ?? '',
    description: '',
    poster: item.poster_full || item.poster || '',
    meta: { poster: item.poster ?? '', year: item.year ?? null, genres: [] },
    episodes: [],
    catalog: item as CatalogItem,
    details: null,
    preset,
    match: idle_match(),
  }
}

export function open_view(view: ViewName): void {
  if (view !== app_store.activeView || app_store.currentAnime || app_store.currentEpisode) {
    if (app_store.currentEpisode) set_keep_flag()
    nav_push(() => {
      app_store.currentEpisode = null
      app_store.currentAnime = null
      app_store.activeView = view
    })
  }
  refresh_discord_browse()
}

/**
 * A view chosen in the navigation: it opens at its top, and Home opens without the last
 * query, so that its continue-watching row shows.
 */
export function open_nav_item(view: ViewName): void {
  if (view === 'search' || view === 'ongoing') app_store.catalog[view].scroll = 0
  const search = app_store.catalog.search
  if (view === 'search' && search.q !== '') {
    search.q = ''
    search.page = 1
    search.loaded = false
  }
  open_view(view)
}

export function open_title(title: OpenTitle): void {
  add_recent(title)
  nav_push(() => {
    app_store.currentEpisode = null
    app_store.currentAnime = title
    app_store.episodes = title.episodes ?? []
  })
}

type HistoryLikeEntry = Pick<HistoryEntry, 'source' | 'id' | 'catalog_id' | 'title' | 'poster'> | RecentEntry

export async function open_from_history(entry: HistoryLikeEntry): Promise<void> {
  if (entry.source && entry.source !== app_store.currentSource) {
    try {
      await choose_source(entry.source)
    } catch (error) {
      console.error(error)
      return
    }
  }
  const source = entry.source ?? app_store.currentSource
  if (entry.catalog_id !== null && entry.catalog_id !== undefined && entry.catalog_id !== '') {
    const preset = entry.id ? { source, id: String(entry.id), title: entry.title } : null
    open_title(catalog_title({ id: Number(entry.catalog_id), title: entry.title, poster: entry.poster }, preset))
    return
  }
  open_title({
    id: entry.id === null || entry.id === undefined ? null : String(entry.id),
    source,
    title: entry.title,
    description: '',
    poster: entry.poster,
    episodes: [],
    meta: { poster: entry.poster },
  })
}

function same_catalog_title(a: OpenTitle | null | undefined, b: OpenTitle | null | undefined): boolean {
  const x = a?.catalog?.id
  const y = b?.catalog?.id
  return x !== undefined && x !== null && y !== undefined && y !== null && String(x) === String(y)
}

export function update_open_title(patch: Partial<OpenTitle>): void {
  if (!app_store.currentAnime) return
  const merged = { ...app_store.currentAnime, ...patch } as OpenTitle
  app_store.currentAnime = merged
  if (app_store.playback && same_catalog_title(app_store.playback.anime, merged)) {
    app_store.playback.anime = merged
  }
  store_snapshot()
}

export function set_episodes(list: Episode[]): void {
  app_store.episodes = list
  store_snapshot()
}

export function play_episode(episode: Episode): void {
  if (app_store.pip.active) void close_mini_window()
  const title = app_store.playback?.anime ?? app_store.currentAnime
  if (app_store.currentEpisode) {
    if (!title) return
    app_store.currentEpisode = episode
    app_store.playback = { anime: title, episodes: app_store.playback?.episodes ?? app_store.episodes, episode }
    store_snapshot()
  } else {
    const anime = app_store.currentAnime
    if (!anime) return
    nav_push(() => {
      app_store.currentEpisode = episode
      app_store.playback = { anime, episodes: app_store.episodes, episode }
    })
  }
  record_history(episode, app_store.playback?.anime, app_store.playback?.episodes ?? [])
}

export function stop_playback(): void {
  clear_keep_flag()
  app_store.playback = null
  refresh_discord_browse()
  if (app_store.currentEpisode) go_back()
}

/** Lower case, "ё" as "е", every run of other characters than letters and digits as one blank. */
export function normalize_title_text(text: string): string {
  return text
    .toLowerCase()
    .replace(/ё/g, 'е')
    .replace(/[^\p{L}\p{N}]+/gu, ' ')
    .trim()
}

export async function find_catalog_title(text: string): Promise<CatalogItem | null> {
  const wanted = normalize_title_text(text ?? '')
  if (!wanted) return null
  try {
    const page = await api.catalog_page({ q: text, limit: 6 })
    const items = page?.items ?? []
    if (items.length === 0) return null
    return (
      items.find((item) => normalize_title_text(item.title ?? '') === wanted || normalize_title_text(item.russian ?? '') === wanted) ??
      items[0]
    )
  } catch {
    return null
  }
}

/** After the configured site changed: drop what belongs to the old site, keep the open title where it can be. */
export function reset_for_source_change(): Promise<void> {
  app_store.searchResults = []
  app_store.ongoingResults = []
  app_store.currentEpisode = null
  app_store.playback = null
  app_store.episodes = []
  const title = app_store.currentAnime
  let lookup: Promise<void> = Promise.resolve()
  if (title?.catalog) {
    app_store.currentAnime = { ...title, sourceId: null, preset: null, episodes: [], match: idle_match() }
  } else if (title) {
    const open = { ...title, episodes: [] }
    app_store.currentAnime = open
    lookup = find_catalog_title(title.title).then((item) => {
      const current = app_store.currentAnime
      const still_open = current !== null && current.id === open.id && !current.catalog
      if (!still_open) return
      if (item) {
        update_open_title(catalog_title(item))
      } else {
        app_store.currentAnime = null
        open_view('search')
      }
    })
  }
  nav_reset()
  return lookup
}
