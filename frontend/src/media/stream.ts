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
    return { destroy: () => hls.destroy() }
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
  return {
    destroy() {
      attached = false
      video.removeEventListener('error', on_error)
      video.removeEventListener('loadedmetadata', on_metadata)
    },
  }
}
