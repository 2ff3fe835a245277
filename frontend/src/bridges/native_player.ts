// Hand-off of playback to the native player and back: the launch, the poll of its state, and
// the page taking the episode back once the player has ended.
import { reactive } from 'vue'
import { api, type PlayBody } from '../api/routes'
import { translate } from '../i18n'
import { app_store } from '../store/app_store'
import { save_progress } from '../store/memories'
import type { PlaybackContext } from '../store/types'

export const NATIVE_POLL_MS = 800

/** What the page shows while the native player has the episode. */
export type NativePhase = 'idle' | 'starting' | 'playing'

export const native_player = reactive({ phase: 'idle' as NativePhase, error: '' })

export interface NativeStatus {
  running?: boolean
  loading?: boolean
  time_pos?: number | null
  duration?: number | null
  episode_action?: string | null
  error?: string | null
  [extra: string]: unknown
}

export interface NativePollTimers {
  every(ms: number, tick: () => void): unknown
  cancel(handle: unknown): void
}

const WINDOW_POLL_TIMERS: NativePollTimers = {
  every: (ms, tick) => setInterval(tick, ms),
  cancel: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
}

const poll: { handle: unknown; timers: NativePollTimers; busy: boolean } = { handle: null, timers: WINDOW_POLL_TIMERS, busy: false }

export function stop_native_poll(): void {
  if (poll.handle !== null) poll.timers.cancel(poll.handle)
  poll.handle = null
  poll.busy = false
}

/**
 * Follows the player every 800 ms. A player still starting (the server says "loading") is not
 * taken for one that has ended; once it ends the poll stops and the last position becomes the
 * page's resume point.
 */
export function poll_native_player(
  context: PlaybackContext | null,
  callback: (status: NativeStatus) => void,
  state: () => Promise<Record<string, unknown>> = () => api.native_state(),
  timers: NativePollTimers = WINDOW_POLL_TIMERS,
): void {
  stop_native_poll()
  poll.timers = timers
  native_player.phase = 'starting'
  const tick = async (): Promise<void> => {
    if (poll.busy) return
    poll.busy = true
    let status: NativeStatus
    try {
      status = (await state()) as NativeStatus
    } catch {
      return
    } finally {
      poll.busy = false
    }
    const time = Number(status.time_pos) || 0
    const duration = Number(status.duration) || 0
    if (status.running) {
      native_player.phase = status.loading ? 'starting' : 'playing'
      if (time > 0 && !status.loading) save_progress(context, time, duration)
    } else {
      stop_native_poll()
      native_player.phase = 'idle'
      if (time > 0) {
        save_progress(context, time, duration)
        app_store.resumeAt = time
      }
    }
    callback(status)
  }
  poll.handle = timers.every(NATIVE_POLL_MS, () => void tick())
}

/** The title text of hand-offs: "{title} - {episode title}", else "Episode {num}". */
export function handoff_title(context: PlaybackContext | null): string {
  if (!context) return ''
  const episode = context.episode
  const episode_title = episode.title || translate('detail.episode', { num: episode.num })
  return `${context.anime.title} - ${episode_title}`
}

export interface NativeLaunch {
  video_id: number | string
  start: number
  skip: { start: number; end: number } | null
  sub: number | null
}

/** The launch body from the page's state. */
export function native_play_body(launch: NativeLaunch, context: PlaybackContext | null, episode_index: number): PlayBody {
  const body: PlayBody = {
    video_id: launch.video_id,
    title: handoff_title(context),
    start: launch.start,
    profile: app_store.upscalerEnabled ? app_store.upscalerModel : 'off',
    mode: app_store.fullscreen ? 'fullscreen' : 'normal',
    volume: app_store.volume,
  }
  if (launch.skip) {
    body.skip_start = launch.skip.start
    body.skip_end = launch.skip.end
  }
  if (episode_index >= 0) body.episode_index = episode_index
  const count = context?.episodes.length ?? 0
  if (count > 0) body.episode_count = count
  if (launch.sub !== null) body.sub = launch.sub
  return body
}

/** Whether the server can run the native player here. */
export async function native_available(): Promise<boolean> {
  const capabilities = await api.player_capabilities()
  return Boolean(capabilities?.available)
}

/** Whether the player view offers the native player: the server can run it and the settings show it. */
export async function native_offered(): Promise<boolean> {
  return Boolean(app_store.settings.player?.show_native_button) && (await native_available())
}
