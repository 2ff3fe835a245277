import Hls, { type HlsInstance } from './hls'
import type { VideoView } from '../api/records'

const PLAYABLE_TYPES = new Set(['hls', 'direct'])

/** Videos the page can play, best first. */
export function playable_videos(videos: VideoView[], failed: ReadonlySet<string> = new Set()): VideoView[] {
  return videos
    .filter((v) => PLAYABLE_TYPES.has(v.type) && !failed.has(String(v.id)))
    .sort((a, b) => b.quality - a.quality)
}

/** The first video at most as high as the preferred quality, else the lowest one. */
export function choose_video(videos: VideoView[], preferred: number, failed: ReadonlySet<string> = new Set()): VideoView | null {
  const list = playable_videos(videos, failed)
  if (list.length === 0) return null
  return list.find((v) => v.quality <= preferred) ?? list[list.length - 1]
}

export function quality_label(height: number): string {
  return height >= 2000 ? '4K' : `${height}p`
}

export function media_source_available(): boolean {
  try {
    return Hls.isSupported()
  } catch {
    return false
  }
}

export interface AttachedStream {
  destroy(): void
}

/** Why a stream stopped: its text, and whether it loaded but this page cannot decode it. */
export interface StreamFailure {
  message: string
  undecodable: boolean
}

const MEDIA_ERR_DECODE = 3
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4

/**
 * The element reports an unreachable source and an unsupported format with one code, so its
 * first byte is asked for: when the proxy hands it over, the stream loaded and the format is
 * what failed.
 */
async function source_loads(url: string): Promise<boolean> {
  try {
    const answer = await fetch(url, { headers: { Range: 'bytes=0-0' } })
    await answer.body?.cancel()
    return answer.ok
  } catch {
    return false
  }
}

/** How long the element may wait at a position it holds data beyond before it is moved on. */
export const STALL_RESEEK_MS = 3000
const STALL_CHECK_MS = 1000
const HAVE_FUTURE_DATA = 3

function buffered_ahead(video: HTMLVideoElement, seconds: number): boolean {
  const at = video.currentTime
  for (let i = 0; i < video.buffered.length; i++) {
    if (video.buffered.start(i) <= at + 0.05 && video.buffered.end(i) >= at + seconds) return true
  }
  return false
}

/**
 * WebKit's media source now and then stops at the first frame although the next seconds are
 * buffered (GStreamer's pipeline missed its start) and stays so, a seek to there included; a
 * new seek where it stands flushes the pipeline and it plays on, as a user's seek would.
 */
function watch_stalls(video: HTMLVideoElement): () => void {
  let since: number | null = null
  const timer = setInterval(() => {
    const stuck = !video.paused && !video.ended && video.readyState < HAVE_FUTURE_DATA && buffered_ahead(video, 1)
    if (!stuck) {
      since = null
      return
    }
    since ??= Date.now()
    if (Date.now() - since < STALL_RESEEK_MS) return
    since = null
    console.info(`[player] stalled at ${video.currentTime.toFixed(2)} s with the next second buffered: seeking there`)
    video.currentTime = video.currentTime
  }, STALL_CHECK_MS)
  return () => clearInterval(timer)
}

/**
 * Plays `url` in the element: through hls.js for an HLS stream where Media Source
 * Extensions exist, else as the element's own source. `on_ready` runs once the stream
 * can start; `on_fail` gets the failure.
 */
export function attach_stream(
  video: HTMLVideoElement,
  url: string,
  type: string,
  on_ready: () => void,
  on_fail: (failure: StreamFailure) => void,
): AttachedStream {
  if (type === 'hls' && media_source_available()) {
    const hls: HlsInstance = new Hls({ enableWorker: true })
    hls.on(Hls.Events.MANIFEST_PARSED, () => on_ready())
    hls.on(Hls.Events.ERROR, (_event, data) => {
      if (data.fatal) on_fail({ message: `${data.type}: ${data.details}`, undecodable: data.type === Hls.ErrorTypes.MEDIA_ERROR })
    })
    hls.loadSource(url)
    hls.attachMedia(video)
    const unwatch = watch_stalls(video)
    return {
      destroy() {
        unwatch()
        hls.destroy()
      },
    }
  }
  let attached = true
  const on_error = async (): Promise<void> => {
    const error = video.error
    const message = error?.message || `media error ${error?.code ?? ''}`.trim()
    const undecodable =
      error?.code === MEDIA_ERR_DECODE || (error?.code === MEDIA_ERR_SRC_NOT_SUPPORTED && (await source_loads(url)))
    if (attached) on_fail({ message, undecodable })
  }
  const on_metadata = (): void => on_ready()
  video.addEventListener('error', on_error)
  video.addEventListener('loadedmetadata', on_metadata, { once: true })
  video.src = url
  video.load()
  const unwatch = watch_stalls(video)
  return {
    destroy() {
      unwatch()
      attached = false
      video.removeEventListener('error', on_error)
      video.removeEventListener('loadedmetadata', on_metadata)
    },
  }
}
