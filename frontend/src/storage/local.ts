// The page's own memory in the web view's local storage. Every key begins with
// "korvel."; reads never throw (a missing, unreadable or unparsable value gives the
// default) and failed writes are dropped.

export const KEYS = {
  lang: 'korvel.lang',
  theme: 'korvel.theme',
  volume: 'korvel.volume',
  autoplayNext: 'korvel.autoplay_next',
  catalogMode: 'korvel.catalogMode',
  defaultRelatedTab: 'korvel.defaultRelatedTab',
  fit: 'korvel.fit',
  sidebarHidden: 'korvel.sidebarHidden',
  subs: 'korvel.subs',
  miniPos: 'korvel.miniPos',
  tourDone: 'korvel.tour_done',
  updateLastCheck: 'korvel.update.lastCheck',
  history: 'korvel.history',
  recent: 'korvel.recent',
  progress: 'korvel.progress',
  dub: 'korvel.dub',
  match: 'korvel.match',
  relatedPrefix: 'korvel.related.',
} as const

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null
  } catch {
    return null
  }
}

export function read_text(key: string): string | null {
  try {
    const store = storage()
    return store ? store.getItem(key) : null
  } catch {
    return null
  }
}

export function write_text(key: string, value: string): void {
  try {
    storage()?.setItem(key, value)
  } catch {
    // A full or blocked storage loses this write; the page goes on.
  }
}

export function remove_key(key: string): void {
  try {
    storage()?.removeItem(key)
  } catch {
    // ignored, as for writes
  }
}

export function read_json<T>(key: string, fallback: T): T {
  const text = read_text(key)
  if (text === null) return fallback
  try {
    return JSON.parse(text) as T
  } catch {
    return fallback
  }
}

export function write_json(key: string, value: unknown): void {
  let text: string
  try {
    text = JSON.stringify(value)
  } catch {
    return
  }
  write_text(key, text)
}

// Typed readers, one per key whose default has a rule of its own.

export type Lang = 'ru' | 'en'
export type Theme = 'dark' | 'light'
export type CatalogMode = 'shikimori' | 'source'
export type RelatedTab = 'all' | 'anime' | 'manga'
export type Fit = 'contain' | 'cover' | 'fill'

export function browser_language(): string {
  try {
    return globalThis.navigator?.language ?? ''
  } catch {
    return ''
  }
}

export function read_lang(browser_lang: string = browser_language()): Lang {
  const stored = read_text(KEYS.lang)
  if (stored === 'ru' || stored === 'en') return stored
  return browser_lang.toLowerCase().startsWith('ru') ? 'ru' : 'en'
}

export function system_prefers_light(): boolean {
  try {
    return globalThis.matchMedia?.('(prefers-color-scheme: light)').matches ?? false
  } catch {
    return false
  }
}

export function read_theme(prefers_light: boolean = system_prefers_light()): Theme {
  const stored = read_text(KEYS.theme)
  if (stored === 'dark' || stored === 'light') return stored
  return prefers_light ? 'light' : 'dark'
}

export function read_volume(): number {
  const stored = read_text(KEYS.volume)
  const value = stored === null || stored.trim() === '' ? NaN : Number(stored)
  if (!Number.isFinite(value)) return 1
  return Math.min(1, Math.max(0, value))
}

export function read_autoplay_next(): boolean {
  const stored = read_text(KEYS.autoplayNext)
  return (stored ?? '1') === '1'
}

export function read_catalog_mode(): CatalogMode {
  return read_text(KEYS.catalogMode) === 'source' ? 'source' : 'shikimori'
}

export function read_default_related_tab(): RelatedTab {
  const stored = read_text(KEYS.defaultRelatedTab)
  return stored === 'all' || stored === 'manga' || stored === 'anime' ? stored : 'anime'
}

export function normalize_fit(value: unknown): Fit {
  return value === 'cover' || value === 'fill' ? value : 'contain'
}

export function read_fit(): Fit {
  return normalize_fit(read_text(KEYS.fit))
}

export function read_sidebar_hidden(): boolean {
  return read_text(KEYS.sidebarHidden) === '1'
}

/** The chosen subtitle label, "off", or "" for the first track. */
export function read_subs(): string {
  return read_text(KEYS.subs) ?? ''
}

export interface MiniPos {
  left: number
  top: number
}

export function parse_mini_pos(value: unknown): MiniPos | null {
  if (value === null || typeof value !== 'object') return null
  const { left, top } = value as Record<string, unknown>
  if (typeof left !== 'number' || typeof top !== 'number') return null
  if (!Number.isFinite(left) || !Number.isFinite(top)) return null
  return { left, top }
}

export function read_mini_pos(): MiniPos | null {
  return parse_mini_pos(read_json<unknown>(KEYS.miniPos, null))
}

/** The tour is done when the key is present, and also when storage cannot be read at all. */
export function read_tour_done(): boolean {
  try {
    const store = globalThis.localStorage
    if (!store) return true
    return store.getItem(KEYS.tourDone) !== null
  } catch {
    return true
  }
}

export function read_last_update_check(): number {
  const stored = read_text(KEYS.updateLastCheck)
  const value = stored === null ? 0 : Number(stored)
  return Number.isFinite(value) ? value : 0
}
