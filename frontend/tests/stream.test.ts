import { describe, expect, it, vi } from 'vitest'
import { STALL_RESEEK_MS, attach_stream, choose_video, quality_label } from '../src/media/stream'
import type { VideoView } from '../src/api/records'

const v = (id: number, quality: number, type = 'hls'): VideoView => ({ id, quality, type, subs: [] })

describe('video choice', () => {
  it.each([
    [[v(1, 1080), v(2, 720), v(3, 480)], 720, 2],
    [[v(1, 1080)], 720, 1],
    [[v(3, 480), v(1, 1080), v(2, 720)], 2060, 1],
    [[v(1, 1080, 'dash'), v(2, 720, 'mpd')], 2060, null],
    [[v(1, 1080, 'dash'), v(2, 360, 'direct')], 720, 2],
    [[v(1, 1080), v(2, 720)], 240, 2],
  ])('among %o with preference %s plays video %s', (videos, preferred, expected) => {
    expect(choose_video(videos, preferred)?.id ?? null).toBe(expected)
  })

  it('skips videos that failed', () => {
    expect(choose_video([v(1, 1080), v(2, 720)], 2060, new Set(['1']))?.id).toBe(2)
    expect(choose_video([v(1, 1080)], 2060, new Set(['1']))).toBeNull()
  })

  it.each([
    [2160, '4K'],
    [2000, '4K'],
    [1080, '1080p'],
  ])('height %s is labelled %s', (h, label) => {
    expect(quality_label(h)).toBe(label)
  })
})

describe('direct streams', () => {
  it('set the element source, start on metadata once, and report element errors', () => {
    const video = document.createElement('video')
    const ready = vi.fn()
    const fail = vi.fn()
    vi.spyOn(video, 'load').mockImplementation(() => {})
    const attached = attach_stream(video, 'http://127.0.0.1:10300/api/stream/3', 'direct', ready, fail)
    expect(video.getAttribute('src') ?? video.src).toBe('http://127.0.0.1:10300/api/stream/3')
    video.dispatchEvent(new Event('loadedmetadata'))
    video.dispatchEvent(new Event('loadedmetadata'))
    expect(ready).toHaveBeenCalledTimes(1)
    video.dispatchEvent(new Event('error'))
    expect(fail).toHaveBeenCalledWith({ message: expect.stringMatching(/^media error/), undecodable: false })
    attached.destroy()
    video.dispatchEvent(new Event('error'))
    expect(fail).toHaveBeenCalledTimes(1)
  })

  // The element gives one code for a source it could not load and one it cannot decode; the
  // first byte through the proxy tells them apart.
  it.each([
    ['a decode error', 3, null, true],
    ['an unsupported source that loads', 4, 206, true],
    ['an unsupported source the proxy refuses', 4, 502, false],
    ['an unsupported source that cannot be fetched', 4, 'offline', false],
    ['a network error', 2, 206, false],
  ] as const)('tell %s apart', async (_, code, probe, undecodable) => {
    const fetch = vi.fn(async (_url: string, _init?: RequestInit) => {
      if (probe === 'offline') throw new TypeError('Failed to fetch')
      return new Response('x', { status: probe ?? 200 })
    })
    vi.stubGlobal('fetch', fetch)
    const video = document.createElement('video')
    vi.spyOn(video, 'load').mockImplementation(() => {})
    const fail = vi.fn()
    attach_stream(video, 'http://127.0.0.1:10300/api/stream/3', 'direct', () => {}, fail)
    Object.defineProperty(video, 'error', { value: { code, message: '' }, configurable: true })
    video.dispatchEvent(new Event('error'))
    await vi.waitFor(() => expect(fail).toHaveBeenCalled())
    expect(fail).toHaveBeenCalledWith({ message: `media error ${code}`, undecodable })
    if (code === 4) expect(fetch).toHaveBeenCalledWith('http://127.0.0.1:10300/api/stream/3', { headers: { Range: 'bytes=0-0' } })
    else expect(fetch).not.toHaveBeenCalled()
    vi.unstubAllGlobals()
  })

  it('report nothing once destroyed while the source is still being asked', async () => {
    let answer: (value: Response) => void = () => {}
    vi.stubGlobal('fetch', () => new Promise<Response>((resolve) => (answer = resolve)))
    const video = document.createElement('video')
    vi.spyOn(video, 'load').mockImplementation(() => {})
    const fail = vi.fn()
    const attached = attach_stream(video, 'http://127.0.0.1:10300/api/stream/3', 'direct', () => {}, fail)
    Object.defineProperty(video, 'error', { value: { code: 4, message: '' }, configurable: true })
    video.dispatchEvent(new Event('error'))
    attached.destroy()
    answer(new Response('x', { status: 206 }))
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(fail).not.toHaveBeenCalled()
    vi.unstubAllGlobals()
  })
})

describe('a stream that stops at a position it holds data beyond', () => {
  /** An element in a given state, counting the seeks made on it. */
  function element(state: { paused?: boolean; seeking?: boolean; ready?: number; buffered_to?: number }) {
    const video = document.createElement('video')
    vi.spyOn(video, 'load').mockImplementation(() => {})
    let time = 0.12
    const seeks: number[] = []
    Object.defineProperties(video, {
      paused: { get: () => state.paused ?? false },
      seeking: { get: () => state.seeking ?? false },
      ended: { get: () => false },
      readyState: { get: () => state.ready ?? 1 },
      buffered: { get: () => ({ length: 1, start: () => 0.02, end: () => state.buffered_to ?? 32 }) },
      currentTime: {
        get: () => time,
        set: (to: number) => {
          seeks.push(to)
          time = to
        },
      },
    })
    return { video, seeks }
  }

  it('is sought where it stands once it has waited, again only after another wait, and never once detached', () => {
    vi.useFakeTimers()
    vi.spyOn(console, 'info').mockImplementation(() => {})
    // As WebKit's stalled element: a seek to a buffered position that never completes.
    const state = { seeking: true }
    const { video, seeks } = element(state)
    const attached = attach_stream(video, 'http://127.0.0.1:10300/api/stream/3', 'direct', () => {}, () => {})
    vi.advanceTimersByTime(STALL_RESEEK_MS)
    expect(seeks).toEqual([])
    vi.advanceTimersByTime(1000)
    expect(seeks).toEqual([0.12])
    vi.advanceTimersByTime(STALL_RESEEK_MS)
    expect(seeks).toEqual([0.12])
    vi.advanceTimersByTime(1000)
    expect(seeks).toEqual([0.12, 0.12])
    attached.destroy()
    vi.advanceTimersByTime(10 * STALL_RESEEK_MS)
    expect(seeks).toHaveLength(2)
    vi.useRealTimers()
  })

  it.each([
    ['paused', { paused: true }],
    ['playing with data ahead', { ready: 4 }],
    ['waiting for data it does not hold yet', { buffered_to: 0.6 }],
  ])('is left alone while %s', (_, state) => {
    vi.useFakeTimers()
    const { video, seeks } = element(state)
    const attached = attach_stream(video, 'http://127.0.0.1:10300/api/stream/3', 'direct', () => {}, () => {})
    vi.advanceTimersByTime(5 * STALL_RESEEK_MS)
    expect(seeks).toEqual([])
    attached.destroy()
    vi.useRealTimers()
  })
})
