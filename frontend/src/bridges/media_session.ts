// The media-session bridge: what plays in the page goes to the system's media controls
// (the web view's Media Session interface) and to the server's media-session report, and
// the commands waiting there come back to the player.
import { poster_url } from '../api/addresses'
import { api } from '../api/routes'
import { app_store } from '../store/app_store'
import { set_player_hooks, type MediaHandlers, type MediaTick } from '../media/player_hooks'

export const MEDIA_RESEND_MS = 4000

interface LastUpdate {
  at: number
  key: string
  paused: boolean
  title: string
  episode: number
}

const bridge: { last: LastUpdate | null; handlers: MediaHandlers | null; now: () => number } = {
  last: null,
  handlers: null,
  now: Date.now,
}

function media_enabled(): boolean {
  return Boolean(app_store.settings.media?.enabled)
}

function session(): MediaSession | null {
  return typeof navigator !== 'undefined' && 'mediaSession' in navigator ? navigator.mediaSession : null
}

function quietly(work: () => void): void {
  try {
    work()
  } catch {
    // the web view may not offer this part of the interface
  }
}

/** Carries out one command the server handed back. */
export function dispatch_media_command(command: { action?: unknown; position?: unknown }): void {
  const handlers = bridge.handlers
  if (!handlers) return
  switch (command.action) {
    case 'play':
      return handlers.play()
    case 'pause':
      return handlers.pause()
    case 'toggle':
      return handlers.toggle()
    case 'stop':
      return handlers.stop()
    case 'seek':
      if (typeof command.position === 'number') handlers.seekTo(command.position)
      return
    case 'previous':
      return handlers.previous()
    case 'next':
      return handlers.next()
  }
}

export function install_media_handlers(handlers: MediaHandlers): void {
  bridge.handlers = handlers
  const media = session()
  if (!media) return
  const actions: [MediaSessionAction, MediaSessionActionHandler][] = [
    ['play', () => handlers.play()],
    ['pause', () => handlers.pause()],
    ['previoustrack', () => handlers.previous()],
    ['nexttrack', () => handlers.next()],
    ['seekto', (details) => handlers.seekTo(Number(details.seekTime))],
  ]
  for (const [action, handler] of actions) quietly(() => media.setActionHandler(action, handler))
}

export function media_session_update(tick: MediaTick): void {
  if (!media_enabled()) return
  const playback = app_store.playback
  const title = playback?.anime.title ?? ''
  const episode = playback?.episode?.num ?? 0
  const artwork = playback?.anime.poster || playback?.anime.meta?.poster || ''
  // The page's policy takes images from its own origin only: the image proxy's address.
  const cover = poster_url(artwork)
  const key = `${title}:${episode}`
  const now = bridge.now()
  const last = bridge.last
  if (last && last.key === key && last.paused === tick.paused && last.title === title && last.episode === episode && now - last.at < MEDIA_RESEND_MS)
    return
  bridge.last = { at: now, key, paused: tick.paused, title, episode }

  const media = session()
  if (media) {
    quietly(() => (media.playbackState = tick.paused ? 'paused' : 'playing'))
    if (title && typeof MediaMetadata !== 'undefined') {
      quietly(() => {
        media.metadata = new MediaMetadata({
          title: episode ? `${title} - ${episode}` : title,
          artist: 'Korvel',
          artwork: cover ? [{ src: cover, sizes: '240x340' }] : [],
        })
      })
    }
    if (tick.duration > 0) {
      quietly(() => media.setPositionState({ duration: tick.duration, position: Math.min(tick.time, tick.duration) }))
    }
  }

  api
    .media_state({
      title,
      episode_num: episode,
      position: tick.time,
      duration: tick.duration,
      paused: tick.paused,
      playing: true,
      artwork: artwork || null,
    })
    .then((answer) => {
      const commands = Array.isArray(answer.commands) ? answer.commands : []
      for (const command of commands) dispatch_media_command(command as { action?: unknown; position?: unknown })
    })
    .catch(() => {})
}

export function media_session_clear(): void {
  bridge.last = null
  const media = session()
  if (media) {
    quietly(() => (media.metadata = null))
    quietly(() => (media.playbackState = 'none'))
  }
  if (media_enabled()) api.media_state({ flush: true }).catch(() => {})
}

/** Plugs the bridge into the web player. */
export function install_media_session_bridge(now: () => number = Date.now): void {
  bridge.now = now
  bridge.last = null
  set_player_hooks({ media_update: media_session_update, media_clear: media_session_clear, install_media_handlers })
}
