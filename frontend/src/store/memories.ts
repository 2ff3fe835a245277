// Per-user memories kept in local storage: recent titles, watch history, playback
// progress, the remembered dub of a title and the remembered match of a catalogue title.
import type { Episode, SourceView } from '../api/records'
import { KEYS, read_json, remove_key, write_json } from '../storage/local'
import { discord_playing } from '../bridges/discord'
import { app_store } from './app_store'
import { insert_recent, normalize_history, toggle_pin, same_recent_title } from './memory_lists'
import type { HistoryEntry, OpenTitle, PlaybackContext, ProgressRecord, RecentEntry } from './types'

export const PROGRESS_LIMIT = 600
export const DUB_LIMIT = 300

/** The site title id a title is known by: its matched site id, else its own id. */
export function title_key(title: OpenTitle | null | undefined): string | null {
  const key = title?.sourceId || title?.id
  return key === null || key === undefined || key === '' ? null : String(key)
}

export function title_poster(title: OpenTitle): string {
  return title.poster || title.meta?.poster || ''
}

// Recent titles

export function add_recent(title: OpenTitle | null | undefined): void {
  if (!title || !title.title) return
  const entry: RecentEntry = {
    source: title.source || app_store.currentSource || null,
    id: title_key(title),
    catalog_id: title.catalog?.id ?? null,
    title: title.title,
    poster: title_poster(title),
    pinned: false,
  }
  entry.pinned = app_store.recent.find((e) => same_recent_title(e, entry))?.pinned ?? false
  app_store.recent = insert_recent(app_store.recent, entry)
  write_json(KEYS.recent, app_store.recent)
}

export function toggle_recent_pin(entry: RecentEntry): void {
  app_store.recent = toggle_pin(app_store.recent, entry)
  write_json(KEYS.recent, app_store.recent)
}

export function remove_recent(entry: RecentEntry): void {
  app_store.recent = app_store.recent.filter((e) => !same_recent_title(e, entry))
  write_json(KEYS.recent, app_store.recent)
}

// Playback progress

export function progress_key(site: string, title_id: string, episode_id: string | number): string {
  return `${site}:${title_id}:${episode_id}`
}

function read_progress(): Record<string, ProgressRecord> {
  const stored = read_json<unknown>(KEYS.progress, {})
  return stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, ProgressRecord>) : {}
}

export function progress_of(title: OpenTitle, episode: Episode): ProgressRecord | null {
  const key = title_key(title)
  if (!key || !episode) return null
  const record = read_progress()[progress_key(app_store.currentSource, key, episode.id)]
  return record && typeof record === 'object' ? record : null
}

export function is_finished(time: number, duration: number): boolean {
  return duration > 0 && time >= duration - 30
}

export function resume_position(title: OpenTitle, episode: Episode): number {
  const record = progress_of(title, episode)
  if (!record) return 0
  const time = Number(record.time)
  if (!Number.isFinite(time) || time < 5) return 0
  if (is_finished(time, Number(record.duration) || 0)) return 0
  return time
}

export function save_progress(context: PlaybackContext | null | undefined, time: number, duration: number): void {
  if (!context) return
  const key = title_key(context.anime)
  const episode = context.episode
  if (!key || !episode || typeof time !== 'number' || !Number.isFinite(time) || time < 1) return
  const progress = read_progress()
  progress[progress_key(app_store.currentSource, key, episode.id)] = {
    time,
    duration: Number.isFinite(duration) ? duration : 0,
    at: Date.now(),
  }
  const keys = Object.keys(progress)
  if (keys.length > PROGRESS_LIMIT) {
    keys
      .sort((a, b) => (Number(progress[a]?.at) || 0) - (Number(progress[b]?.at) || 0))
      .slice(0, keys.length - PROGRESS_LIMIT)
      .forEach((k) => delete progress[k])
  }
  write_json(KEYS.progress, progress)

  const entry = app_store.history.find(
    (e) => e.source === app_store.currentSource && String(e.episode_id) === String(episode.id) && String(e.id) === key,
  )
  if (entry) {
    entry.time_pos = time
    entry.duration = Number.isFinite(duration) ? duration : 0
    write_json(KEYS.history, app_store.history)
  }
  discord_playing(context, time, duration)
}

// Watch history

function next_episode_num(episodes: readonly Episode[], episode: Episode): number | null {
  const i = episodes.findIndex((e) => String(e.id) === String(episode.id))
  const next = i >= 0 ? episodes[i + 1] : undefined
  return next && Number.isFinite(Number(next.num)) ? Number(next.num) : null
}

export function record_history(episode: Episode | null | undefined, title: OpenTitle | null | undefined, episodes: readonly Episode[] = []): void {
  if (!episode || !title) return
  const key = title_key(title)
  if (!key) return
  const progress = progress_of(title, episode)
  const entry: HistoryEntry = {
    source: app_store.currentSource,
    id: key,
    catalog_id: title.catalog?.id ?? null,
    title: title.title,
    poster: title_poster(title),
    episode_id: episode.id,
    episode_num: episode.num,
    episode_title: episode.title || '',
    time_pos: progress ? Number(progress.time) || 0 : 0,
    duration: progress ? Number(progress.duration) || 0 : 0,
    updated_at: Date.now(),
    next_episode_num: next_episode_num(episodes, episode),
  }
  app_store.history = normalize_history([entry, ...app_store.history])
  write_json(KEYS.history, app_store.history)
}

export function clear_history(): void {
  app_store.history = []
  remove_key(KEYS.history)
}

// Remembered dub

function host_of(url: string): string {
  try {
    return new URL(url).hostname
  } catch {
    return ''
  }
}

export function dub_value(source: SourceView): string {
  return `${source.title}|${host_of(source.url)}`
}

function dub_key(title: OpenTitle): string | null {
  const key = title_key(title)
  return key ? `${app_store.currentSource}:${key}` : null
}

function read_dubs(): Record<string, string> {
  const stored = read_json<unknown>(KEYS.dub, {})
  return stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, string>) : {}
}

export function remembered_dub_index(title: OpenTitle, sources: SourceView[]): number {
  const key = dub_key(title)
  if (!key || !sources?.length) return 0
  const remembered = read_dubs()[key]
  if (typeof remembered !== 'string') return 0
  const exact = sources.findIndex((s) => dub_value(s) === remembered)
  if (exact >= 0) return exact
  const remembered_title = remembered.split('|', 1)[0]
  const by_title = sources.findIndex((s) => s.title === remembered_title)
  return by_title >= 0 ? by_title : 0
}

export function remember_dub(title: OpenTitle, source: SourceView): void {
  const key = dub_key(title)
  if (!key || !source) return
  const dubs = read_dubs()
  dubs[key] = dub_value(source)
  const keys = Object.keys(dubs)
  for (const old of keys.slice(0, Math.max(0, keys.length - DUB_LIMIT))) delete dubs[old]
  write_json(KEYS.dub, dubs)
}

// Remembered match

function read_matches(): Record<string, { id: string; title: string }> {
  const stored = read_json<unknown>(KEYS.match, {})
  return stored !== null && typeof stored === 'object' && !Array.isArray(stored)
    ? (stored as Record<string, { id: string; title: string }>)
    : {}
}

export function remembered_match(catalog_id: number | string, site: string): { id: string; title: string } | null {
  const value = read_matches()[`${site}:${catalog_id}`]
  return value && typeof value === 'object' ? value : null
}

export function remember_match(catalog_id: number | string, site: string, value: { id: string; title: string } | null): void {
  const matches = read_matches()
  const key = `${site}:${catalog_id}`
  if (value) matches[key] = { id: value.id, title: value.title }
  else delete matches[key]
  write_json(KEYS.match, matches)
}
