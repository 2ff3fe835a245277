import { describe, expect, it, vi } from 'vitest'
import { attach_stream, choose_video, quality_label } from '../src/media/stream'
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
    expect(fail).toHaveBeenCalledWith(expect.stringMatching(/^media error/))
    attached.destroy()
    video.dispatchEvent(new Event('error'))
    expect(fail).toHaveBeenCalledTimes(1)
  })
})
