// In-page navigation stack, mirrored into the web view's history so that the browser's
// back and forward keys and the page's back button move through the same steps.
import { app_store } from './app_store'
import type { NavSnapshot } from './types'

export interface HistoryLike {
  pushState(state: unknown, title: string): void
  replaceState(state: unknown, title: string): void
  back(): void
}

interface NavState {
  list: NavSnapshot[]
  index: number
  gen: number
  keep: boolean
  history: HistoryLike | null
  listening: boolean
}

const nav: NavState = { list: [], index: 0, gen: 0, keep: false, history: null, listening: false }

function browser_history(): HistoryLike | null {
  try {
    return globalThis.history ?? null
  } catch {
    return null
  }
}

function snapshot(): NavSnapshot {
  return {
    view: app_store.activeView,
    anime: app_store.currentAnime,
    episode: app_store.currentEpisode,
    episodes: app_store.episodes,
  }
}

/** Replaces the snapshot of the current step with the state as it is now. */
export function store_snapshot(): void {
  if (nav.list.length === 0) {
    nav.list = [snapshot()]
    nav.index = 0
    return
  }
  nav.list[nav.index] = snapshot()
}

/** The video keeps playing (in the floating player) through the next navigation step. */
export function set_keep_flag(): void {
  nav.keep = true
}

export function clear_keep_flag(): void {
  nav.keep = false
}

function apply_playback_rule(episode_was_open: boolean): void {
  if (episode_was_open && !nav.keep) app_store.playback = null
  nav.keep = false
}

function on_pop(event: PopStateEvent): void {
  handle_pop(event.state)
}

export function nav_init(history: HistoryLike | null = browser_history()): void {
  nav.history = history
  nav.list = [snapshot()]
  nav.index = 0
  nav.keep = false
  app_store.navDepth = 0
  history?.replaceState({ yz: 0, gen: nav.gen }, '')
  if (!nav.listening && typeof globalThis.addEventListener === 'function') {
    globalThis.addEventListener('popstate', on_pop as EventListener)
    nav.listening = true
  }
}

export function nav_push(change: () => void): void {
  store_snapshot()
  const episode_was_open = app_store.currentEpisode !== null
  change()
  apply_playback_rule(episode_was_open)
  nav.list = nav.list.slice(0, nav.index + 1)
  nav.list.push(snapshot())
  nav.index = nav.list.length - 1
  app_store.navDepth = nav.index
  nav.history?.pushState({ yz: nav.index, gen: nav.gen }, '')
}

export function nav_reset(): void {
  nav.gen += 1
  nav.list = [snapshot()]
  nav.index = 0
  app_store.navDepth = 0
  nav.history?.pushState({ yz: 0, gen: nav.gen }, '')
}

/** A history pop: restores the step it names, when it belongs to the current generation. */
export function handle_pop(state: unknown): void {
  if (state === null || typeof state !== 'object') return
  const { yz, gen } = state as { yz?: unknown; gen?: unknown }
  if (gen !== nav.gen || typeof yz !== 'number' || !Number.isInteger(yz) || yz < 0 || yz >= nav.list.length) return
  store_snapshot()
  const episode_was_open = app_store.currentEpisode !== null
  nav.index = yz
  app_store.navDepth = yz
  const target = nav.list[yz]
  app_store.activeView = target.view
  app_store.currentAnime = target.anime
  app_store.currentEpisode = target.episode
  app_store.episodes = target.episodes
  if (target.episode && target.anime) {
    if (!app_store.playback) {
      app_store.playback = { anime: target.anime, episodes: target.episodes, episode: target.episode }
    } else {
      app_store.playback.episode = target.episode
    }
  }
  apply_playback_rule(episode_was_open)
}

export function go_back(): void {
  if (nav.index > 0) {
    if (nav.history) {
      nav.history.back()
      return
    }
    // Without a history to step through, restore the previous step directly.
    handle_pop({ yz: nav.index - 1, gen: nav.gen })
    return
  }
  if (app_store.currentEpisode) {
    app_store.currentEpisode = null
    apply_playback_rule(true)
  } else if (app_store.currentAnime) {
    app_store.currentAnime = null
    app_store.episodes = []
  }
}

export function keep_playing_and_back(): void {
  nav.keep = true
  go_back()
}

export function reopen_player(): void {
  const playback = app_store.playback
  if (!playback) return
  nav_push(() => {
    app_store.currentAnime = playback.anime
    app_store.episodes = playback.episodes
    app_store.currentEpisode = playback.episode
  })
}

/** For tests: the stack's index, length and generation. */
export function nav_debug(): { index: number; length: number; gen: number; keep: boolean } {
  return { index: nav.index, length: nav.list.length, gen: nav.gen, keep: nav.keep }
}
