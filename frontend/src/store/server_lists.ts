// Lists the server keeps: library, notification inbox, debug log and downloads.
import { api, type StartDownload } from '../api/routes'
import type { CatalogItem, Episode, LibraryEntry, SourceView } from '../api/records'
import { translate } from '../i18n'
import { app_store } from './app_store'
import { title_key, title_poster } from './memories'

export async function load_library(): Promise<void> {
  try {
    app_store.library = await api.library()
  } catch (error) {
    console.warn('[store] loadLibrary failed:', error)
  }
}

export async function upsert_library_entry(item: CatalogItem, patch: Partial<LibraryEntry>): Promise<void> {
  const existing = app_store.library.find((e) => String(e.id) === String(item.id))
  const entry: LibraryEntry = {
    id: item.id ?? existing?.id ?? 0,
    title: item.title ?? existing?.title ?? '',
    name: item.name ?? existing?.name ?? '',
    poster: item.poster ?? existing?.poster ?? '',
    poster_full: item.poster_full ?? existing?.poster_full ?? '',
    kind: item.kind ?? existing?.kind ?? null,
    year: item.year ?? existing?.year ?? null,
    score: item.score ?? existing?.score ?? null,
    episodes: item.episodes ?? existing?.episodes ?? 0,
    episodes_aired: item.episodes_aired ?? existing?.episodes_aired ?? 0,
    status: existing?.status ?? null,
    liked: existing?.liked ?? false,
    favorite: existing?.favorite ?? false,
    ...patch,
  }
  const saved = await api.library_upsert(entry)
  const others = app_store.library.filter((e) => String(e.id) !== String(entry.id))
  app_store.library = saved ? [saved, ...others] : others
}

export async function load_inbox(): Promise<void> {
  try {
    app_store.inbox = await api.notifications()
  } catch {
    // the bell simply shows nothing new
  }
}

export async function mark_inbox_read(): Promise<void> {
  if (app_store.inbox.unread === 0) return
  app_store.inbox.unread = 0
  await api.mark_read().catch(() => {})
}

export async function clear_inbox(): Promise<void> {
  app_store.inbox = { events: [], unread: 0 }
  await api.clear_inbox().catch(() => {})
}

export async function refresh_debug(): Promise<void> {
  try {
    const [events, status] = await Promise.all([api.debug_events(), api.debug_status().catch(() => null)])
    app_store.debugEvents = events
    if (status) app_store.debugStatus = status
  } catch (error) {
    console.warn('[store] refreshDebug failed:', error)
  }
}

export async function clear_debug_events(): Promise<void> {
  app_store.debugEvents = []
  await api.debug_clear()
}

export async function set_debug_mode(on: boolean): Promise<void> {
  await api.debug_mode(on)
  await refresh_debug()
}

let downloads_timer: ReturnType<typeof setTimeout> | null = null

export async function refresh_downloads(): Promise<void> {
  try {
    app_store.downloads = await api.downloads()
  } catch (error) {
    console.warn('[store] refreshDownloads failed:', error)
  }
  if (downloads_timer !== null) clearTimeout(downloads_timer)
  downloads_timer = null
  if (app_store.downloads.some((d) => d.state !== 'done' && d.state !== 'failed')) {
    downloads_timer = setTimeout(() => void refresh_downloads(), 1000)
  }
}

export async function start_episode_download(episode: Episode | null, source: SourceView | null, quality: number): Promise<void> {
  const title = app_store.currentAnime ?? app_store.playback?.anime ?? null
  if (!title || !episode) throw new Error(translate('downloads.nothing'))
  const body: StartDownload = {
    source: app_store.currentSource,
    title_id: title_key(title) ?? (title.catalog?.id !== undefined && title.catalog?.id !== null ? String(title.catalog.id) : ''),
    title: title.title,
    poster: title_poster(title),
    season: 1,
    episodes: [{ id: episode.id, num: episode.num || 1, dub: source?.title || '', quality: quality || 0 }],
  }
  try {
    await api.start_download(body)
  } catch (error) {
    console.warn('[store] startEpisodeDownload failed:', error)
    throw error
  }
  await refresh_downloads()
}
