// Shapes of the server's answers as the page reads them. Fields the page never
// reads are left loose; every record may carry more members than listed.

export interface CatalogItem {
  id: number
  name: string
  russian: string
  title: string
  poster: string
  poster_full: string
  kind: string | null
  score: number | null
  status: string | null
  episodes: number
  episodes_aired: number
  year: number | null
}

export interface Genre {
  id: number
  name: string
  russian: string
  kind: string
}

export interface CatalogDetails extends CatalogItem {
  description: string
  genres: Genre[]
  english: string[]
  japanese: string[]
  synonyms: string[]
  duration: number | null
  rating: string | null
  next_episode_at: string | null
  studios: string[]
  url: string
}

export interface CatalogPage {
  items: CatalogItem[]
  page: number
  has_next: boolean
}

export interface RelatedItem {
  relation: string
  relation_russian: string
  entry_type: 'anime' | 'manga'
  item: CatalogItem
  url: string
}

export interface Candidate {
  id: string
  title: string
  poster: string | null
  year: number | null
  score: number
}

export interface MatchResult {
  source: string
  best: Candidate | null
  candidates: Candidate[]
}

export interface Meta {
  poster?: string | null
  description?: string | null
  year?: number | null
  genres?: string[]
}

/** A hit of the site's search or ongoing list. */
export interface SiteHit {
  id: string
  title: string
  meta: Meta
}

export interface Episode {
  id: string
  title: string
  num: number
  [extra: string]: unknown
}

export interface SiteAnime {
  id: string
  title: string
  description: string
  poster: string
  episodes: Episode[]
}

export interface SubtitleView {
  index: number
  label: string
  lang: string
}

export interface VideoView {
  id: number | string
  quality: number
  type: string
  subs: SubtitleView[]
}

export interface SourceView {
  id: string
  title: string
  url: string
  videos: VideoView[]
}

export interface EpisodeSources {
  sources: SourceView[]
  failed: number
}

export type WatchStatus = 'planned' | 'watching' | 'completed' | 'dropped'

export interface LibraryEntry {
  id: number
  title: string
  name: string
  poster: string
  poster_full: string
  kind: string | null
  year: number | null
  score: number | null
  episodes: number
  episodes_aired: number
  status: WatchStatus | null
  liked: boolean
  favorite: boolean
  added_at?: number
  updated_at?: number
}

export interface EpisodeEvent {
  id: number | string
  title: string
  from: number
  to: number
  at: number
  [extra: string]: unknown
}

export interface Inbox {
  events: EpisodeEvent[]
  unread: number
}

export interface DebugEvent {
  event_type: string
  payload: string
  timestamp: number
}

export interface DownloadRecord {
  id: number
  episode_id: string
  state: string
  segs_done: number
  segs_total: number
  file_path: string
  error: string
  [extra: string]: unknown
}

export interface UpdateInfo {
  version: string
  notes: string
  date: string
}

export interface UpdateStatus {
  stage: string
  downloaded: number
  total: number
  error?: string | null
}

export interface UpdateRecord {
  supported?: boolean
  currentVersion?: string
  available?: boolean
  info?: UpdateInfo | null
  status?: UpdateStatus | null
  error?: string
}

export interface SiteInfo {
  name: string
  url?: string
  type: string
  dubbers: string
  note: string
}

export interface UpscalerProfileInfo {
  id: string
  label: string
  kind?: string
  scale?: number
  description?: string
  shaders?: string[]
}

/** The server's configuration (`AppConfig`) as JSON. */
export interface AppConfig {
  extractor?: string
  quality?: number
  proxy?: string | null
  headers?: [string, string][]
  timeout?: number
  cache_ttl?: number
  anilib_token?: string | null
  shikimori_token?: string | null
  shikimori_user?: string | null
  discord?: { enabled?: boolean; app_id?: string }
  media?: { enabled?: boolean }
  notify?: { enabled?: boolean; interval_min?: number }
  chunk_size?: number
  welcome_seen?: boolean
  player?: {
    upscaler?: {
      enabled?: boolean
      model?: string
      gpu_backend?: string
      scale?: number
      visible_models?: unknown[]
    } | null
    hardware_decode?: boolean
    audio_device?: string | null
    video_sync?: boolean
    show_native_button?: boolean
    framegen?: { enabled?: boolean; engine?: string; multiplier?: number }
  }
}
