// Casting from the web player: the receivers discovery found, the one the page casts to, and
// the receiver's state asked once a second. While casting the page's own video stays paused;
// play/pause and seeks go to the receiver, and its position is the one the bar shows.
import { reactive } from 'vue'
import { api } from '../api/routes'
import { stream_url, subtitle_url } from '../api/addresses'
import type { SubtitleView, VideoView } from '../api/records'
import { app_store } from '../store/app_store'
import { set_player_hooks } from './player_hooks'

type Json = Record<string, unknown>

export const CAST_POLL_MS = 1000

export interface CastDevice {
  addr: string
  name: string
  port: number
}

export interface CastRequest {
  video: VideoView
  track: SubtitleView | null
  title: string
  position: number
  /** The page's own video, paused while casting and resumed after. */
  element: HTMLVideoElement | null
}

export const casting = reactive({
  scanning: false,
  scanned: false,
  devices: [] as CastDevice[],
  /** The receiver cast to, while casting. */
  device: null as CastDevice | null,
  connecting: false,
  error: '',
  remote: { state: '', position: 0, duration: 0 },
})

let poll: ReturnType<typeof setInterval> | null = null
let own_video: HTMLVideoElement | null = null
let asking = false

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

export function device_list(answer: Json[]): CastDevice[] {
  return answer
    .filter((d) => d !== null && typeof d === 'object' && typeof d.addr === 'string' && typeof d.name === 'string')
    .map((d) => ({ addr: String(d.addr), name: String(d.name), port: Number.isInteger(d.port) ? Number(d.port) : 50655 }))
}

export async function scan_receivers(): Promise<void> {
  if (casting.scanning) return
  casting.scanning = true
  casting.error = ''
  try {
    casting.devices = device_list(await api.cast_devices())
  } catch (error) {
    casting.devices = []
    casting.error = error_text(error)
  } finally {
    casting.scanning = false
    casting.scanned = true
  }
}

/** What a status reply tells the page: the receiver's state, position and duration. */
export function read_status(reply: Json): { state: string; position: number | null; duration: number | null } {
  const state = typeof reply?.state === 'string' ? reply.state : ''
  const position = Number(reply?.position)
  const duration = Number(reply?.duration)
  return {
    state,
    position: Number.isFinite(position) ? position : null,
    duration: Number.isFinite(duration) && duration > 0 ? duration : null,
  }
}

function stop_polling(): void {
  if (poll !== null) clearInterval(poll)
  poll = null
}

async function ask_status(): Promise<void> {
  if (asking || !casting.device) return
  asking = true
  try {
    const status = read_status(await api.cast_status())
    if (!casting.device) return
    casting.remote.state = status.state
    if (status.position !== null) {
      casting.remote.position = status.position
      app_store.currentTime = status.position
    }
    if (status.duration !== null) {
      casting.remote.duration = status.duration
      app_store.duration = status.duration
    }
    app_store.playing = status.state === 'playing'
    if (status.state === 'idle') await stop_casting()
  } catch (error) {
    casting.error = error_text(error)
    await stop_casting()
  } finally {
    asking = false
  }
}

/** Connects to the receiver and hands it the current video (and the chosen subtitle track). */
export async function cast_to(device: CastDevice, request: CastRequest): Promise<boolean> {
  if (casting.connecting) return false
  casting.connecting = true
  casting.error = ''
  try {
    await api.cast_connect(device)
    casting.device = device
    own_video = request.element
    own_video?.pause()
    await api.cast_play({
      url: stream_url(request.video.id),
      title: request.title,
      subs: request.track ? [subtitle_url(request.video.id, request.track.index)] : [],
      position: Math.max(0, request.position || 0),
      hls: request.video.type === 'hls',
    })
    casting.remote = { state: '', position: request.position, duration: app_store.duration }
    stop_polling()
    poll = setInterval(() => void ask_status(), CAST_POLL_MS)
    return true
  } catch (error) {
    casting.error = error_text(error)
    if (casting.device) await stop_casting()
    return false
  } finally {
    casting.connecting = false
  }
}

/**
 * Ends casting: the connection closes and, with `resume`, the page's own video goes on from the
 * receiver's position (not when the player itself goes away).
 */
export async function stop_casting(resume = true): Promise<void> {
  stop_polling()
  const was = casting.device
  casting.device = null
  if (!was) return
  try {
    await api.cast_disconnect()
  } catch {
    // the server drops the connection either way
  }
  const element = own_video
  own_video = null
  if (element && resume) {
    if (casting.remote.position > 0) element.currentTime = casting.remote.position
    element.play()?.catch?.(() => {})
  }
}

function toggle_remote(): void {
  void (async () => {
    try {
      const status = read_status(await api.cast_status())
      await api.cast_control(status.state === 'playing' ? 'pause' : 'resume')
    } catch (error) {
      casting.error = error_text(error)
    }
  })()
}

function seek_remote(position: number): void {
  casting.remote.position = position
  void api.cast_control('seek', position).catch((error) => (casting.error = error_text(error)))
}

set_player_hooks({
  casting: () => casting.device !== null,
  cast_toggle_play: toggle_remote,
  cast_seek: seek_remote,
})
