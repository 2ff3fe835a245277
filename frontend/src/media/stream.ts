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

/**
 * Plays `url` in the element: through hls.js for an HLS stream where Media Source
 * Extensions exist, else as the element's own source. `on_ready` runs once the stream
 * can start; `on_fail` gets the failure's text.
 */
export function attach_stream(
  video: HTMLVideoElement,
  url: string,
  type: string,
  on_ready: () => void,
  on_fail: (message: string) => void,
): AttachedStream {
  if (type === 'hls' && media_source_available()) {
    const hls: HlsInstance = new Hls({ enableWorker: true })
    hls.on(Hls.Events.MANIFEST_PARSED, () => on_ready())
    hls.on(Hls.Events.ERROR, (_event, data) => {
      if (data.fatal) on_fail(`${data.type}: ${data.details}`)
    })
    hls.loadSource(url)
    hls.attachMedia(video)
    return { destroy: () => hls.destroy() }
  }
  const on_error = (): void => {
    const error = video.error
    on_fail(error?.message || `media error ${error?.code ?? ''}`.trim())
  }
  const on_metadata = (): void => on_ready()
  video.addEventListener('error', on_error)
  video.addEventListener('loadedmetadata', on_metadata, { once: true })
  video.src = url
  video.load()
  return {
    destroy() {
      video.removeEventListener('error', on_error)
      video.removeEventListener('loadedmetadata', on_metadata)
    },
  }
}
