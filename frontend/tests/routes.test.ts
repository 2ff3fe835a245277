import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api } from '../src/api/routes'
import { BUILTIN_PROFILES, BUILTIN_SITES } from '../src/api/builtin'
import { skip_times_lookup } from '../src/api/skip_times'
import { fake_server } from './helpers'

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

/** Runs a call to its end, letting its retry waits pass. */
async function run<T>(promise: Promise<T>): Promise<T> {
  const settled = promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  )
  await vi.advanceTimersByTimeAsync(5000)
  const outcome = (await settled) as { value?: T; error?: unknown }
  if ('error' in outcome) throw outcome.error
  return outcome.value as T
}

describe('what the page takes from answers', () => {
  it.each([
    [[{ id: 'a' }], [{ id: 'a' }]],
    [{ results: [{ id: 'b' }] }, [{ id: 'b' }]],
    [{ other: 1 }, []],
    [null, []],
  ])('site search of %j gives %j', async (body, expected) => {
    fake_server({ 'GET /api/search': () => ({ body }) })
    expect(await run(api.site_search('x'))).toEqual(expected)
  })

  it('site search sends absent text as empty and encodes it', async () => {
    const { calls } = fake_server({ 'GET /api/search': () => ({ body: [] }) })
    await run(api.site_search(undefined))
    await run(api.site_search('ван пис&'))
    expect(calls.map((c) => c.path)).toEqual(['/api/search?q=', '/api/search?q=%D0%B2%D0%B0%D0%BD%20%D0%BF%D0%B8%D1%81%26'])
  })

  it('the episode sources call goes to the sources route of the episode', async () => {
    const { calls } = fake_server({ 'GET /api/episode/a%2Fb/sources': () => ({ body: { sources: [{ id: 's' }], failed: 0 } }) })
    expect(await run(api.episode_sources('a/b'))).toEqual([{ id: 's' }])
    expect(calls[0].path).toBe('/api/episode/a%2Fb/sources')
  })

  it('settings answer with or without a config wrapper', async () => {
    fake_server({ 'GET /api/settings': () => ({ body: { config: { extractor: 'hdrezka' } } }) })
    expect(await run(api.settings())).toEqual({ extractor: 'hdrezka' })
    fake_server({ 'GET /api/settings': () => ({ body: { extractor: 'anilibria' } }) })
    expect(await run(api.settings())).toEqual({ extractor: 'anilibria' })
  })

  it('an empty inbox answer becomes an empty inbox', async () => {
    fake_server({ 'GET /api/notifications': () => ({ body: null }) })
    expect(await run(api.notifications())).toEqual({ events: [], unread: 0 })
  })

  it('the native launch fills its defaults and leaves absent fields out', async () => {
    const { calls } = fake_server({ 'POST /api/player/play': () => ({ body: { ok: true } }) })
    await run(api.native_play({ video_id: 4, title: 'T', skip_start: undefined, sub: 0 }))
    expect(calls[0].body).toEqual({ start: 0, profile: 'balanced', mode: 'normal', volume: 1, video_id: 4, title: 'T', sub: 0 })
  })

  it('mini window progress sends times that are not finite as 0', async () => {
    const { calls } = fake_server({ 'POST /api/window/pip/progress': () => ({ body: { ok: true } }) })
    await run(api.mini_window_progress({ time: NaN, duration: Infinity, paused: false }))
    expect(calls[0].body).toEqual({ time: 0, duration: 0, paused: false })
  })
})

describe('calls with a fallback never fail', () => {
  it('the site list is the built-in one, asked of no route', async () => {
    const { calls } = fake_server({})
    expect(await run(api.site_list())).toBe(BUILTIN_SITES)
    expect(calls).toEqual([])
    expect(BUILTIN_SITES.map((s) => s.name)).toEqual(['animego', 'anilibria', 'animevost', 'sameband', 'yummy_anime', 'anilib_me', 'hdrezka'])
  })

  it('upscaler profiles fall back to the built-in four', async () => {
    fake_server({})
    expect(await run(api.upscaler_profiles())).toBe(BUILTIN_PROFILES)
    fake_server({ 'GET /api/upscaler/profiles': () => ({ body: { profiles: [{ id: 'x', label: 'X' }] } }) })
    expect(await run(api.upscaler_profiles())).toEqual([{ id: 'x', label: 'X' }])
  })

  it.each([
    ['fullscreen', (): Promise<unknown> => api.fullscreen(true), false],
    ['mini window support', (): Promise<unknown> => api.mini_window_supported(), false],
    ['player capabilities', (): Promise<unknown> => api.player_capabilities(), null],
  ])('%s gives %s on failure', async (_name, call, fallback) => {
    fake_server({})
    expect(await run(call())).toBe(fallback)
  })

  it('open link reports false and opens the link in the page without a shell', async () => {
    const open = vi.fn()
    vi.stubGlobal('open', open)
    fake_server({})
    expect(await run(api.open_link('https://example.org/'))).toBe(false)
    expect(open).toHaveBeenCalledWith('https://example.org/', '_blank', 'noopener')
    fake_server({ 'POST /api/settings/open-link': () => ({ body: { ok: true } }) })
    open.mockClear()
    expect(await run(api.open_link('https://example.org/'))).toBe(true)
    expect(open).not.toHaveBeenCalled()
  })

  it('a missing shader fails with its name and status, and is fetched again later', async () => {
    fake_server({})
    await expect(run(api.upscaler_shader('Anime4K_X'))).rejects.toThrow('network "Anime4K_X" is unavailable (HTTP 501)')
    const { calls } = fake_server({
      'GET /api/upscaler/shader/Anime4K_X': () => ({ body: 'x' }),
      'GET /api/upscaler/shader/Anime4K_Y': () => ({ body: '//!HOOK MAIN' }),
    })
    await run(api.upscaler_shader('Anime4K_X'))
    const first = await run(api.upscaler_shader('Anime4K_Y'))
    await run(api.upscaler_shader('Anime4K_Y'))
    expect(first).toBe('"//!HOOK MAIN"')
    expect(calls.map((c) => c.path)).toEqual(['/api/upscaler/shader/Anime4K_X', '/api/upscaler/shader/Anime4K_Y'])
  })
})

describe('skip-times lookup', () => {
  function service(body: unknown, status = 200) {
    const fetch = vi.fn(async (..._args: [string, RequestInit?]) => new Response(JSON.stringify(body), { status }))
    vi.stubGlobal('fetch', fetch)
    return fetch
  }

  it('asks for the opening with the rounded episode length and reads its interval', async () => {
    const fetch = service({ found: true, results: [{ skipType: 'ed', interval: { startTime: 1300, endTime: 1390 } }, { skipType: 'op', interval: { startTime: 30.5, endTime: 120 } }] })
    expect(await skip_times_lookup(5114, 3, 1419.6)).toEqual({ start: 30.5, end: 120 })
    expect(fetch.mock.calls[0][0]).toBe('https://api.aniskip.com/v2/skip-times/5114/3?types=op&episodeLength=1420')
  })

  it.each([
    [{ found: false, results: [] }, 200],
    [{ found: true, results: [{ skipType: 'ed', interval: { startTime: 1, endTime: 2 } }] }, 200],
    [{ found: true, results: [{ skipType: 'op' }] }, 200],
    [{ error: 'nope' }, 404],
  ])('answer %j (%s) gives nothing', async (body, status) => {
    service(body, status)
    expect(await skip_times_lookup(1, 1, 0)).toBeNull()
  })

  it('needs both the title and the episode, leaves out an unknown length, and never fails', async () => {
    const fetch = service({ found: true, results: [{ skipType: 'op', interval: { startTime: 0, endTime: 90 } }] })
    expect(await skip_times_lookup(null, 1)).toBeNull()
    expect(await skip_times_lookup(1, undefined)).toBeNull()
    expect(fetch).not.toHaveBeenCalled()
    await skip_times_lookup(7, 2, 0)
    expect(fetch.mock.calls[0][0]).toBe('https://api.aniskip.com/v2/skip-times/7/2?types=op')
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        throw new TypeError('offline')
      }),
    )
    expect(await skip_times_lookup(1, 1, 100)).toBeNull()
  })

  it('gives up after 6 s', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
      ),
    )
    let result: unknown = 'pending'
    void skip_times_lookup(1, 1).then((r) => (result = r))
    await vi.advanceTimersByTimeAsync(5999)
    expect(result).toBe('pending')
    await vi.advanceTimersByTimeAsync(1)
    expect(result).toBeNull()
  })
})
