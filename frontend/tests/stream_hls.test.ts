import { describe, expect, it, vi } from 'vitest'

// hls.js needs Media Source Extensions, which the test DOM lacks: a stand-in that
// records its use and lets the test raise its events.
const made: FakeHls[] = []
class FakeHls {
  static isSupported = () => true
  static Events = { MANIFEST_PARSED: 'hlsManifestParsed', ERROR: 'hlsError' }
  static ErrorTypes = { NETWORK_ERROR: 'networkError', MEDIA_ERROR: 'mediaError' }
  handlers = new Map<string, (event: string, data: unknown) => void>()
  source = ''
  media: unknown = null
  destroyed = false
  constructor(readonly config: Record<string, unknown>) {
    made.push(this)
  }
  on(event: string, handler: (event: string, data: unknown) => void) {
    this.handlers.set(event, handler)
  }
  emit(event: string, data: unknown = {}) {
    this.handlers.get(event)?.(event, data)
  }
  loadSource(url: string) {
    this.source = url
  }
  attachMedia(media: unknown) {
    this.media = media
  }
  destroy() {
    this.destroyed = true
  }
}
vi.mock('../src/media/hls', () => ({ default: FakeHls }))

const { attach_stream } = await import('../src/media/stream')

describe('HLS streams', () => {
  it('play through hls.js with its worker, start on the parsed manifest, and fail on fatal errors as "{type}: {details}"', () => {
    const video = document.createElement('video')
    const ready = vi.fn()
    const fail = vi.fn()
    const attached = attach_stream(video, 'http://127.0.0.1:10300/api/stream/9', 'hls', ready, fail)
    const hls = made.at(-1)!
    expect(hls.config).toEqual({ enableWorker: true })
    expect(hls.source).toBe('http://127.0.0.1:10300/api/stream/9')
    expect(hls.media).toBe(video)
    hls.emit('hlsManifestParsed')
    expect(ready).toHaveBeenCalledTimes(1)
    hls.emit('hlsError', { fatal: false, type: 'networkError', details: 'fragLoadError' })
    expect(fail).not.toHaveBeenCalled()
    hls.emit('hlsError', { fatal: true, type: 'networkError', details: 'manifestLoadError' })
    expect(fail).toHaveBeenCalledWith({ message: 'networkError: manifestLoadError', undecodable: false })
    attached.destroy()
    expect(hls.destroyed).toBe(true)
  })

  it('count a fatal media error as a stream this page cannot decode', () => {
    const fail = vi.fn()
    attach_stream(document.createElement('video'), 'http://127.0.0.1:10300/api/stream/9', 'hls', () => {}, fail)
    made.at(-1)!.emit('hlsError', { fatal: true, type: 'mediaError', details: 'bufferAddCodecError' })
    expect(fail).toHaveBeenCalledWith({ message: 'mediaError: bufferAddCodecError', undecodable: true })
  })

  it('leave direct streams to the element even where hls.js works', () => {
    const video = document.createElement('video')
    vi.spyOn(video, 'load').mockImplementation(() => {})
    const before = made.length
    attach_stream(video, 'http://127.0.0.1:10300/api/stream/4', 'direct', () => {}, () => {})
    expect(made.length).toBe(before)
    expect(video.getAttribute('src')).toBe('http://127.0.0.1:10300/api/stream/4')
  })
})
