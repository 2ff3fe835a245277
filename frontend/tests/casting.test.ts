import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { app_store } from '../src/store/app_store'
import { casting, cast_to, device_list, read_status, scan_receivers, stop_casting } from '../src/media/casting'
import { player_hooks } from '../src/media/player_hooks'
import { fake_server, fresh_page } from './helpers'

const device = { addr: '192.0.2.20', name: 'Living room', port: 50655 }
const video = { id: 7, quality: 720, type: 'hls', subs: [{ index: 1, label: 'Русские', lang: 'ru' }] }

function fake_element() {
  return { currentTime: 0, pause: vi.fn(), play: vi.fn(() => Promise.resolve()) } as unknown as HTMLVideoElement & {
    pause: ReturnType<typeof vi.fn>
    play: ReturnType<typeof vi.fn>
  }
}

beforeEach(() => {
  fresh_page()
  vi.useFakeTimers()
})

afterEach(async () => {
  await stop_casting(false)
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('casting', () => {
  it('keeps the devices that name an address and a name; ports fall back to 50655', async () => {
    expect(device_list([{ addr: 'a', name: 'A', port: 9 }, { addr: 'b', name: 'B', port: 'x' }, { name: 'no addr' }])).toEqual([
      { addr: 'a', name: 'A', port: 9 },
      { addr: 'b', name: 'B', port: 50655 },
    ])
    fake_server({ 'GET /api/cast/devices': () => ({ body: { devices: [device] } }) })
    await scan_receivers()
    expect(casting.devices).toEqual([device])
  })

  it.each([
    [{ state: 'playing', position: 12.5, duration: 60 }, { state: 'playing', position: 12.5, duration: 60 }],
    [{ state: 'paused', position: 'x', duration: 0 }, { state: 'paused', position: null, duration: null }],
    [{}, { state: '', position: null, duration: null }],
  ])('reads the status %j', (reply, read) => {
    expect(read_status(reply)).toEqual(read)
  })

  it('connects, hands the stream and track, follows the position and ends when the receiver goes idle', async () => {
    let state = 'playing'
    const { calls } = fake_server({
      'POST /api/cast/connect': () => ({ body: { ok: true, status: {} } }),
      'POST /api/cast/play': () => ({ body: { ok: true } }),
      'GET /api/cast/status': () => ({ body: { state, position: 30, duration: 60 } }),
      'POST /api/cast/control': () => ({ body: { ok: true } }),
      'POST /api/cast/disconnect': () => ({ body: { ok: true } }),
    })
    const element = fake_element()
    const ok = await cast_to(device, { video, track: video.subs[0], title: 'T - 1', position: 8, element })
    expect(ok).toBe(true)
    expect(element.pause).toHaveBeenCalled()
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual(['POST /api/cast/connect', 'POST /api/cast/play'])
    expect(calls[0].body).toEqual(device)
    expect(calls[1].body).toEqual({
      url: 'http://127.0.0.1:10300/api/stream/7',
      title: 'T - 1',
      subs: ['http://127.0.0.1:10300/api/stream/7/subs/1'],
      position: 8,
      hls: true,
    })
    expect(player_hooks.casting()).toBe(true)

    await vi.advanceTimersByTimeAsync(1000)
    expect(app_store.currentTime).toBe(30)
    expect(app_store.duration).toBe(60)
    expect(app_store.playing).toBe(true)

    player_hooks.cast_seek(42)
    await vi.advanceTimersByTimeAsync(0)
    expect(calls.at(-1)).toMatchObject({ path: '/api/cast/control', body: { action: 'seek', position: 42 } })

    state = 'idle'
    await vi.advanceTimersByTimeAsync(1000)
    expect(calls.at(-1)?.path).toBe('/api/cast/disconnect')
    expect(player_hooks.casting()).toBe(false)
    expect(element.play).toHaveBeenCalled()
    expect(element.currentTime).toBe(30)
  })

  it('a failed play ends the connection again and shows the error', async () => {
    const { calls } = fake_server({
      'POST /api/cast/connect': () => ({ body: { ok: true, status: {} } }),
      'POST /api/cast/play': () => ({ status: 502, body: { error: 'receiver did not reply', status: 502 } }),
      'POST /api/cast/disconnect': () => ({ body: { ok: true } }),
    })
    expect(await cast_to(device, { video, track: null, title: 't', position: 0, element: fake_element() })).toBe(false)
    expect(casting.error).toContain('receiver did not reply')
    expect(calls.at(-1)?.path).toBe('/api/cast/disconnect')
    expect(player_hooks.casting()).toBe(false)
  })
})
