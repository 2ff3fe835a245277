// Every call the screens make to the local server, with its time-out, retries and
// what is taken from the answer. Screens use these and never build paths themselves.
import { api_request } from './request'
import { build_query, type QueryValue } from './addresses'
import { SERVER_ORIGIN } from './origin'
import { BUILTIN_PROFILES, BUILTIN_SITES } from './builtin'
import { note_missing_shader, ShaderMissing } from '../upscaler/missing'
import type {
  AppConfig,
  CatalogDetails,
  CatalogPage,
  DebugEvent,
  DownloadRecord,
  Genre,
  Inbox,
  LibraryEntry,
  MatchResult,
  RelatedItem,
  SiteAnime,
  SiteHit,
  SiteInfo,
  SourceView,
  UpdateRecord,
  UpscalerProfileInfo,
} from './records'

type Json = Record<string, unknown>

const enc = encodeURIComponent

function list_of<T>(answer: unknown, member: string): T[] {
  if (Array.isArray(answer)) return answer as T[]
  const inner = (answer as Json | null)?.[member]
  return Array.isArray(inner) ? (inner as T[]) : []
}

function member_list<T>(answer: unknown, member: string): T[] {
  const inner = (answer as Json | null)?.[member]
  return Array.isArray(inner) ? (inner as T[]) : []
}

function is_2xx(status: number): boolean {
  return status >= 200 && status < 300
}

export interface StartDownload {
  source: string
  title_id: string
  title: string
  poster: string
  season: number
  episodes: { id: string; num: number; dub: string; quality: number }[]
}

export interface PlayBody {
  video_id: number | string
  title?: string
  start?: number
  profile?: string
  mode?: string
  volume?: number
  skip_start?: number
  skip_end?: number
  episode_index?: number
  episode_count?: number
  sub?: number
}

const shader_cache = new Map<string, Promise<string>>()

export const api = {
  // Site browsing
  async site_search(q?: string | null): Promise<SiteHit[]> {
    return list_of<SiteHit>(await api_request(`/api/search?q=${enc(q ?? '')}`), 'results')
  },
  async site_ongoing(): Promise<SiteHit[]> {
    return list_of<SiteHit>(await api_request('/api/ongoing'), 'results')
  },
  async site_title(id: string): Promise<SiteAnime> {
    const answer = (await api_request<Json | null>(`/api/anime/${enc(id)}`)) ?? {}
    return ((answer.anime as SiteAnime | undefined) ?? answer) as SiteAnime
  },
  async episode_sources(id: string): Promise<SourceView[]> {
    return member_list<SourceView>(await api_request(`/api/episode/${enc(id)}/sources`, { timeout: 90_000, retries: 1 }), 'sources')
  },

  // Settings
  async settings(): Promise<AppConfig> {
    const answer = (await api_request<Json | null>('/api/settings')) ?? {}
    return ((answer.config as AppConfig | undefined) ?? answer) as AppConfig
  },
  async save_settings(config: AppConfig): Promise<void> {
    await api_request('/api/settings', { method: 'POST', body: config })
  },
  /** The token's state; `window_open` false once the desktop shell's sign-in window is gone (null without the shell). */
  async anilib_sign_in_state(): Promise<{ set: boolean; window_open: boolean | null }> {
    const answer = await api_request<Json | null>('/api/settings/anilib-token', { retries: 1 })
    return { set: Boolean(answer?.set ?? false), window_open: typeof answer?.window_open === 'boolean' ? answer.window_open : null }
  },
  /** Opens the sign-in window, titled in the page's language. */
  async anilib_login(language: string): Promise<void> {
    await api_request('/api/settings/anilib-login', { method: 'POST', body: { language }, retries: 0 })
  },
  async anilib_logout(): Promise<void> {
    await api_request('/api/settings/anilib-logout', { method: 'POST' })
  },
  async welcome_seen(): Promise<void> {
    await api_request('/api/settings/welcome', { method: 'POST' })
  },
  /** Asks the desktop shell to open the link; without it the page opens the link itself. */
  async open_link(url: string): Promise<boolean> {
    try {
      const response = await fetch(`${SERVER_ORIGIN}/api/settings/open-link`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ url }),
      })
      if (is_2xx(response.status)) return true
    } catch {
      // fall through to opening it here
    }
    try {
      globalThis.open?.(url, '_blank', 'noopener')
    } catch {
      // nothing more to try
    }
    return false
  },
  /** The sites the server carries: its registry is fixed at build time and has no route, so the built-in list. */
  async site_list(): Promise<SiteInfo[]> {
    return BUILTIN_SITES
  },

  // Catalogue
  async catalog_page(query: Record<string, QueryValue>): Promise<CatalogPage> {
    return (await api_request<CatalogPage>(`/api/catalog${build_query(query)}`, { retries: 1 })) as CatalogPage
  },
  async genres(): Promise<Genre[]> {
    return list_of<Genre>(await api_request('/api/catalog/genres', { retries: 1 }), 'genres')
  },
  async catalog_details(id: number | string): Promise<CatalogDetails> {
    return (await api_request<CatalogDetails>(`/api/catalog/${enc(String(id))}`, { retries: 1 })) as CatalogDetails
  },
  async related(id: number | string): Promise<RelatedItem[]> {
    const answer = await api_request(`/api/catalog/${enc(String(id))}/related`, { retries: 1 })
    return Array.isArray(answer) ? (answer as RelatedItem[]) : []
  },
  async match(id: number | string, source: string): Promise<MatchResult> {
    return (await api_request<MatchResult>(`/api/catalog/${enc(String(id))}/match${build_query({ source })}`, {
      timeout: 60_000,
      retries: 1,
    })) as MatchResult
  },

  // Library and notifications
  async library(): Promise<LibraryEntry[]> {
    return member_list<LibraryEntry>(await api_request('/api/library', { retries: 1 }), 'entries')
  },
  async library_upsert(entry: LibraryEntry): Promise<LibraryEntry | null> {
    const answer = await api_request<Json | null>(`/api/library/${enc(String(entry.id))}`, { method: 'PUT', body: entry, retries: 1 })
    return (answer?.entry as LibraryEntry | undefined) ?? null
  },
  async library_export(): Promise<unknown> {
    return api_request('/api/library/export', { retries: 1 })
  },
  async library_import(file: Json, mode: 'merge' | 'replace' = 'merge'): Promise<Json> {
    return ((await api_request<Json | null>('/api/library/import', { method: 'POST', body: { ...file, mode }, timeout: 60_000, retries: 1 })) ?? {}) as Json
  },
  async shikimori_pull(mode: string): Promise<Json> {
    const answer = await api_request<Json | null>('/api/library/shikimori/import', { method: 'POST', body: { mode }, timeout: 120_000, retries: 0 })
    return (answer?.report as Json | undefined) ?? {}
  },
  async shikimori_push(): Promise<Json> {
    const answer = await api_request<Json | null>('/api/library/shikimori/export', { method: 'POST', timeout: 120_000, retries: 0 })
    return (answer?.report as Json | undefined) ?? {}
  },
  async notifications(): Promise<Inbox> {
    const answer = await api_request<Inbox | null>('/api/notifications', { retries: 0 })
    if (answer === null || typeof answer !== 'object') return { events: [], unread: 0 }
    return {
      events: Array.isArray(answer.events) ? answer.events : [],
      unread: typeof answer.unread === 'number' ? answer.unread : 0,
    }
  },
  async mark_read(): Promise<void> {
    await api_request('/api/notifications/read', { method: 'POST', retries: 0 })
  },
  async clear_inbox(): Promise<void> {
    await api_request('/api/notifications/clear', { method: 'POST', retries: 0 })
  },

  // Downloads
  async start_download(body: StartDownload): Promise<void> {
    await api_request('/api/downloads/start', { method: 'POST', body, timeout: 60_000, retries: 1 })
  },
  async downloads(): Promise<DownloadRecord[]> {
    return member_list<DownloadRecord>(await api_request('/api/downloads', { retries: 0 }), 'jobs')
  },

  // Debug
  async debug_events(): Promise<DebugEvent[]> {
    return member_list<DebugEvent>(await api_request('/api/debug/events'), 'events')
  },
  async debug_clear(): Promise<void> {
    await api_request('/api/debug/clear', { method: 'POST' })
  },
  async debug_status(): Promise<Json> {
    return ((await api_request<Json | null>('/api/debug/status')) ?? {}) as Json
  },
  async debug_mode(on: boolean): Promise<void> {
    await api_request('/api/debug/mode', { method: 'POST', body: { on }, retries: 1 })
  },

  // Upscaler
  async upscaler_profiles(): Promise<UpscalerProfileInfo[]> {
    try {
      const answer = await api_request<Json | null>('/api/upscaler/profiles', { retries: 1 })
      const profiles = answer?.profiles
      if (Array.isArray(profiles)) return profiles as UpscalerProfileInfo[]
      return BUILTIN_PROFILES
    } catch {
      return BUILTIN_PROFILES
    }
  },
  /**
   * Text of one hook shader, fetched once per page. A 404 (the pack is not installed) is
   * kept as the answer too, so it is not asked again; other failures may be retried.
   */
  upscaler_shader(name: string): Promise<string> {
    const cached = shader_cache.get(name)
    if (cached) return cached
    const loading = (async () => {
      const response = await fetch(`${SERVER_ORIGIN}/api/upscaler/shader/${enc(name)}`)
      if (response.status === 404) {
        note_missing_shader(name)
        throw new ShaderMissing(name)
      }
      if (!is_2xx(response.status)) throw new Error(`network "${name}" is unavailable (HTTP ${response.status})`)
      return response.text()
    })()
    shader_cache.set(name, loading)
    loading.catch((error) => {
      if (!(error instanceof ShaderMissing)) shader_cache.delete(name)
    })
    return loading
  },

  // Windows
  async fullscreen(on: boolean): Promise<boolean> {
    try {
      const response = await fetch(`${SERVER_ORIGIN}/api/window/fullscreen`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ on }),
      })
      return is_2xx(response.status)
    } catch {
      return false
    }
  },
  async mini_window_supported(): Promise<boolean> {
    try {
      const answer = await api_request<Json | null>('/api/window/pip', { retries: 1 })
      return Boolean(answer?.supported)
    } catch {
      return false
    }
  },
  async open_mini_window(session: Json): Promise<void> {
    await api_request('/api/window/pip', { method: 'POST', body: { session }, timeout: 15_000, retries: 1 })
  },
  async close_mini_window(): Promise<void> {
    await api_request('/api/window/pip/close', { method: 'POST', body: {}, retries: 1 })
  },
  async mini_window_session(): Promise<Json> {
    return ((await api_request<Json | null>('/api/window/pip/session', { retries: 1 })) ?? {}) as Json
  },
  async mini_window_progress(fields: Json): Promise<void> {
    const body: Json = { ...fields }
    for (const name of ['time', 'duration']) {
      if (name in body && !Number.isFinite(body[name] as number)) body[name] = 0
    }
    await api_request('/api/window/pip/progress', { method: 'POST', body, timeout: 4000, retries: 1 })
  },
  async mini_window_state(): Promise<Json> {
    return ((await api_request<Json | null>('/api/window/pip/state', { timeout: 4000, retries: 1 })) ?? {}) as Json
  },

  // Native player
  async player_capabilities(): Promise<Json | null> {
    try {
      return await api_request<Json | null>('/api/player', { retries: 1 })
    } catch {
      return null
    }
  },
  async native_play(body: PlayBody): Promise<void> {
    const full: Json = { start: 0, profile: 'balanced', mode: 'normal', volume: 1 }
    for (const [name, value] of Object.entries(body)) {
      if (value !== undefined) full[name] = value
    }
    await api_request('/api/player/play', { method: 'POST', body: full, timeout: 20_000, retries: 1 })
  },
  async native_state(): Promise<Json> {
    return ((await api_request<Json | null>('/api/player/state', { retries: 1 })) ?? {}) as Json
  },

  // Media session and Discord
  async media_state(update: Json): Promise<Json> {
    return ((await api_request<Json | null>('/api/media/state', { method: 'POST', body: update, retries: 0 })) ?? { ok: false }) as Json
  },
  async discord_presence(presence: Json): Promise<void> {
    await api_request('/api/discord/presence', { method: 'POST', body: presence, retries: 0 })
  },

  // Updates
  async update_state(): Promise<UpdateRecord> {
    return ((await api_request<UpdateRecord | null>('/api/update', { timeout: 5000, retries: 0 })) ?? {}) as UpdateRecord
  },
  async update_check(): Promise<UpdateRecord> {
    return ((await api_request<UpdateRecord | null>('/api/update/check', { method: 'POST', timeout: 30_000, retries: 0 })) ?? {}) as UpdateRecord
  },
  async update_install(): Promise<void> {
    await api_request('/api/update/install', { method: 'POST', timeout: 10_000, retries: 0 })
  },
  async update_restart(): Promise<void> {
    await api_request('/api/update/restart', { method: 'POST', timeout: 5000, retries: 0 })
  },

  // Casting
  async cast_devices(): Promise<Json[]> {
    return member_list<Json>(await api_request('/api/cast/devices', { timeout: 10_000, retries: 0 }), 'devices')
  },
  async cast_connect(device: { addr: string; name: string; port: number }): Promise<void> {
    await api_request('/api/cast/connect', { method: 'POST', body: { addr: device.addr, name: device.name, port: device.port } })
  },
  async cast_status(): Promise<Json> {
    return ((await api_request<Json | null>('/api/cast/status', { timeout: 10_000, retries: 0 })) ?? {}) as Json
  },
  async cast_play(body: { url: string; title: string; subs: string[]; position: number; hls: boolean }): Promise<void> {
    await api_request('/api/cast/play', { method: 'POST', body, timeout: 20_000 })
  },
  async cast_control(action: string, position?: number): Promise<void> {
    await api_request('/api/cast/control', { method: 'POST', body: { action, position } })
  },
  async cast_disconnect(): Promise<void> {
    await api_request('/api/cast/disconnect', { method: 'POST', timeout: 5000, retries: 0 })
  },
}
