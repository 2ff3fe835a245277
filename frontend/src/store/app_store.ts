// The page's one global reactive store. Screens read and write its fields directly;
// the shared actions live beside it (navigation, settings, memories, ...).
import { computed, reactive } from 'vue'
import type { DebugEvent, DownloadRecord, Episode, Inbox, LibraryEntry, SiteHit } from '../api/records'
import {
  read_autoplay_next,
  read_catalog_mode,
  read_default_related_tab,
  read_fit,
  read_sidebar_hidden,
  read_theme,
  read_tour_done,
  read_volume,
  type CatalogMode,
  type Fit,
  type RelatedTab,
  type Theme,
} from '../storage/local'
import { config_to_form } from './settings_map'
import type {
  CatalogBrowserState,
  HistoryEntry,
  OpenTitle,
  PlaybackContext,
  RecentEntry,
  SettingsForm,
  ViewName,
} from './types'
import { load_history_list, load_recent_list } from './memory_lists'

export interface AppState {
  activeView: ViewName
  currentAnime: OpenTitle | null
  currentEpisode: Episode | null
  episodes: Episode[]
  navDepth: number
  searchQuery: string
  theme: Theme
  playback: PlaybackContext | null
  catalogMode: CatalogMode
  defaultRelatedTab: RelatedTab
  catalog: { search: CatalogBrowserState; ongoing: CatalogBrowserState }
  fullscreen: boolean
  tourVisible: boolean
  searchResults: SiteHit[]
  ongoingResults: SiteHit[]
  history: HistoryEntry[]
  recent: RecentEntry[]
  library: LibraryEntry[]
  inbox: Inbox
  currentSource: string
  settings: SettingsForm
  settingsLoaded: boolean
  playing: boolean
  currentTime: number
  duration: number
  pip: { active: boolean; time: number; title: string }
  resumeAt: number
  fit: Fit
  sidebarHidden: boolean
  volume: number
  autoplayNext: boolean
  upscalerEnabled: boolean
  upscalerModel: string
  upscalerVisible: string[]
  quality: number
  debugOverlay: boolean
  debugEvents: DebugEvent[]
  debugFilter: string | null
  debugStatus: Record<string, unknown>
  downloads: DownloadRecord[]
}

export function initial_catalog_state(mode: 'search' | 'ongoing'): CatalogBrowserState {
  return {
    q: '',
    kind: '',
    status: mode === 'ongoing' ? 'ongoing' : '',
    genre: '',
    year: '',
    order: 'popularity',
    page: 1,
    items: [],
    hasNext: false,
    scroll: 0,
    loaded: false,
  }
}

/** The store's fields at page start, read from local storage where they are kept. */
export function initial_state(): AppState {
  return {
    activeView: 'search',
    currentAnime: null,
    currentEpisode: null,
    episodes: [],
    navDepth: 0,
    searchQuery: '',
    theme: read_theme(),
    playback: null,
    catalogMode: read_catalog_mode(),
    defaultRelatedTab: read_default_related_tab(),
    catalog: { search: initial_catalog_state('search'), ongoing: initial_catalog_state('ongoing') },
    fullscreen: false,
    tourVisible: !read_tour_done(),
    searchResults: [],
    ongoingResults: [],
    history: load_history_list(),
    recent: load_recent_list(),
    library: [],
    inbox: { events: [], unread: 0 },
    currentSource: 'yummy_anime',
    settings: config_to_form({}),
    settingsLoaded: false,
    playing: false,
    currentTime: 0,
    duration: 0,
    pip: { active: false, time: 0, title: '' },
    resumeAt: 0,
    fit: read_fit(),
    sidebarHidden: read_sidebar_hidden(),
    volume: read_volume(),
    autoplayNext: read_autoplay_next(),
    upscalerEnabled: true,
    upscalerModel: 'balanced',
    upscalerVisible: [],
    quality: 2060,
    debugOverlay: false,
    debugEvents: [],
    debugFilter: null,
    debugStatus: {},
    downloads: [],
  }
}

export const app_store = reactive<AppState>(initial_state())

/** Puts every field back to its start value (read from storage again). */
export function reset_app_store(): void {
  Object.assign(app_store, initial_state())
}

export const currentEpisodeIndex = computed<number>(() => {
  const playback = app_store.playback
  if (!playback) return -1
  return playback.episodes.findIndex((e) => e.id === playback.episode?.id)
})

export const hasNextEpisode = computed<boolean>(() => {
  const index = currentEpisodeIndex.value
  return index >= 0 && index < (app_store.playback?.episodes.length ?? 0) - 1
})

export const filteredDebugEvents = computed<DebugEvent[]>(() =>
  app_store.debugFilter ? app_store.debugEvents.filter((e) => e.event_type === app_store.debugFilter) : app_store.debugEvents,
)
