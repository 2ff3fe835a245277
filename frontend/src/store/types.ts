import type { Candidate, CatalogDetails, CatalogItem, Episode, Meta } from '../api/records'

export type ViewName = 'search' | 'ongoing' | 'library' | 'history' | 'settings' | 'debug'

export const VIEW_NAMES: readonly ViewName[] = ['search', 'ongoing', 'library', 'history', 'settings', 'debug']

export interface MatchState {
  state: 'idle' | 'loading' | 'found' | 'unsure' | 'none' | 'empty' | 'error'
  source: string | null
  chosen?: { id: string; title: string } | null
  candidates: Candidate[]
  message?: string
}

export interface TitlePreset {
  source: string
  id: string
  title: string
}

/** The title open on the title page: a site title (with `id`) or a catalogue title (with `catalog`). */
export interface OpenTitle {
  id: string | null
  sourceId?: string | null
  source?: string | null
  title: string
  description: string
  poster: string
  meta: Meta
  episodes: Episode[]
  catalog?: CatalogItem | null
  details?: CatalogDetails | null
  preset?: TitlePreset | null
  match?: MatchState
  scroll?: number
  [extra: string]: unknown
}

export interface PlaybackContext {
  anime: OpenTitle
  episodes: Episode[]
  episode: Episode
}

export interface NavSnapshot {
  view: ViewName
  anime: OpenTitle | null
  episode: Episode | null
  episodes: Episode[]
}

export interface HistoryEntry {
  source: string
  id: string
  catalog_id: number | string | null
  title: string
  poster: string
  episode_id: string
  episode_num: number
  episode_title: string
  time_pos: number
  duration: number
  updated_at: number
  /** The number of the episode after this one in the title's list when it was played; null when it was the last. */
  next_episode_num?: number | null
}

export interface RecentEntry {
  source: string | null
  id: string | null
  catalog_id: number | string | null
  title: string
  poster: string
  pinned: boolean
}

export interface ProgressRecord {
  time: number
  duration: number
  at: number
}

export interface CatalogBrowserState {
  q: string
  kind: string
  status: string
  genre: string
  year: string
  order: 'popularity' | 'ranked' | 'aired_on' | 'name'
  page: number
  items: CatalogItem[]
  hasNext: boolean
  scroll: number
  loaded: boolean
}

export interface HeaderRow {
  name: string
  value: string
}

export interface UpscalerForm {
  enabled: boolean
  model: string
  gpu_backend: string
  scale: number
  visible_models: string[]
}

/** The configuration in the shape the settings form edits. */
export interface SettingsForm {
  extractor: string
  quality: number
  proxy: string
  headers: HeaderRow[]
  timeout: number
  cache_ttl: number
  chunk_size: number
  welcome_seen: boolean
  anilib_token: string
  shikimori_token: string
  shikimori_user: string
  discord: { enabled: boolean; app_id: string }
  media: { enabled: boolean }
  notify: { enabled: boolean; interval_min: number | string }
  player: {
    upscaler?: UpscalerForm
    hardware_decode: boolean
    show_native_button: boolean
    audio_device: string
    video_sync: boolean
    framegen: { enabled: boolean; engine: string; multiplier: number }
  }
}
