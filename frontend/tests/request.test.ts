import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { api_request, RequestError } from '../src/api/request'

type FetchArgs = [string, RequestInit]

function answer(status: number, body: string, statusText = ''): Response {
  return new Response(body === '' ? null : body, { status, statusText })
}

/** A fetch whose attempts fail like a dead server, remembering when each one came. */
function dead_server(times: number[]) {
  return vi.fn(async () => {
    times.push(Date.now())
    throw new TypeError('Failed to fetch')
  })
}

/** A fetch that never answers, and rejects only when its signal fires. */
function silent_server(times: number[]) {
  return vi.fn((_url: string, init: RequestInit) => {
    times.push(Date.now())
    return new Promise<Response>((_resolve, reject) => {
      init.signal?.addEventListener('abort', () => reject(init.signal?.reason))
    })
  })
}

/** Settles the call's promise; returns it so the outcome can be checked after the clock ran. */
function track<T>(promise: Promise<T>) {
  const state: { settled: boolean; value?: T; error?: unknown } = { settled: false }
  promise.then(
    (value) => Object.assign(state, { settled: true, value }),
    (error) => Object.assign(state, { settled: true, error }),
  )
  return state
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(0)
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('api_request answers', () => {
  it.each([
    { status: 404, body: 'not found', statusText: 'Not Found', message: 'HTTP 404: not found' },
    { status: 502, body: '{"error":"search failed","status":502,"detail":"hdrezka: timeout"}', statusText: '', message: 'search failed: hdrezka: timeout' },
    { status: 502, body: '{"status":502}', statusText: 'Bad Gateway', message: '{"status":502}' },
    { status: 503, body: '{"error":"no active extractor `x`","detail":""}', statusText: '', message: 'no active extractor `x`' },
    { status: 400, body: '{"error":"unknown source `y`","status":400}', statusText: '', message: 'HTTP 400: unknown source `y`' },
    { status: 500, body: '', statusText: 'Internal Server Error', message: 'Internal Server Error' },
    { status: 501, body: '{"error":"not implemented","status":501,"detail":"library"}', statusText: '', message: 'not implemented: library' },
  ])('$status $body fails at once with "$message"', async ({ status, body, statusText, message }) => {
    const fetch = vi.fn(async () => answer(status, body, statusText))
    vi.stubGlobal('fetch', fetch)
    const error = await api_request('/api/x').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(RequestError)
    expect((error as RequestError).message).toBe(message)
    expect((error as RequestError).fatal).toBe(true)
    expect((error as RequestError).status).toBe(status)
    expect(fetch).toHaveBeenCalledTimes(1)
  })

  it('gives null for an empty 2xx body and the JSON value otherwise', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => answer(204, '')))
    await expect(api_request('/api/notifications/read', { method: 'POST' })).resolves.toBeNull()
    vi.stubGlobal('fetch', vi.fn(async () => answer(200, '{"events":[],"unread":3}')))
    await expect(api_request('/api/notifications')).resolves.toEqual({ events: [], unread: 3 })
  })

  it('sends to the fixed origin with a JSON content type, also on GET, and the body as JSON text', async () => {
    const fetch = vi.fn(async (..._args: FetchArgs) => answer(200, 'null'))
    vi.stubGlobal('fetch', fetch)
    await api_request('/api/settings')
    await api_request('/api/debug/mode', { method: 'POST', body: { on: true } })
    const [get_url, get_init] = fetch.mock.calls[0]
    expect(get_url).toBe('http://127.0.0.1:10300/api/settings')
    expect(get_init.method).toBe('GET')
    expect((get_init.headers as Record<string, string>)['content-type']).toBe('application/json')
    expect(get_init.body).toBeUndefined()
    const [, post_init] = fetch.mock.calls[1]
    expect(post_init.method).toBe('POST')
    expect(post_init.body).toBe('{"on":true}')
  })

  it('retries a 2xx body that is not JSON and finally fails with the parse error', async () => {
    const fetch = vi.fn(async () => answer(200, '<!doctype html><html></html>'))
    vi.stubGlobal('fetch', fetch)
    const call = track(api_request('/api/catalog'))
    await vi.advanceTimersByTimeAsync(1400)
    expect(call.settled).toBe(true)
    expect(fetch).toHaveBeenCalledTimes(3)
    expect(call.error).toBeInstanceOf(RequestError)
    expect((call.error as RequestError).fatal).toBe(false)
    expect((call.error as RequestError).cause).toBeInstanceOf(SyntaxError)
  })
})

describe('api_request retries', () => {
  it.each([
    { retries: undefined, attempts: [0, 200, 600], fails_at: 1400 },
    { retries: 0, attempts: [0], fails_at: 200 },
    { retries: 1, attempts: [0, 200], fails_at: 600 },
    { retries: 4, attempts: [0, 200, 600, 1400, 2400], fails_at: 3400 },
  ])('with retries $retries attempts at $attempts ms and fails at $fails_at ms', async ({ retries, attempts, fails_at }) => {
    const times: number[] = []
    vi.stubGlobal('fetch', dead_server(times))
    const call = track(api_request('/api/library', retries === undefined ? {} : { retries }))
    await vi.advanceTimersByTimeAsync(fails_at - 1)
    expect(call.settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(call.settled).toBe(true)
    expect(times).toEqual(attempts)
    expect((call.error as RequestError).message).toBe('Failed to fetch')
    expect((call.error as RequestError).fatal).toBe(false)
  })

  it('succeeds on a later attempt after a network failure', async () => {
    let n = 0
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        n += 1
        if (n === 1) throw new TypeError('Failed to fetch')
        return answer(200, '{"ok":true}')
      }),
    )
    const call = track(api_request('/api/health'))
    await vi.advanceTimersByTimeAsync(200)
    expect(call.value).toEqual({ ok: true })
  })

  it('abandons an attempt after its time-out and retries it', async () => {
    const times: number[] = []
    vi.stubGlobal('fetch', silent_server(times))
    const call = track(api_request('/api/catalog/1/match', { timeout: 1000, retries: 1 }))
    await vi.advanceTimersByTimeAsync(1000 + 200 + 1000 + 400 - 1)
    expect(call.settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(times).toEqual([0, 1200])
    expect((call.error as RequestError).fatal).toBe(false)
    expect((call.error as RequestError).message).toMatch(/timed out/)
  })

  it('uses a 30 s time-out by default', async () => {
    const times: number[] = []
    vi.stubGlobal('fetch', silent_server(times))
    const call = track(api_request('/api/settings', { retries: 0 }))
    await vi.advanceTimersByTimeAsync(30_000 + 199)
    expect(call.settled).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(call.settled).toBe(true)
  })

  it('reports a failure that is no error object as "request failed: {path}"', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        throw 'boom'
      }),
    )
    const call = track(api_request('/api/ongoing', { retries: 0 }))
    await vi.advanceTimersByTimeAsync(200)
    expect((call.error as RequestError).message).toBe('request failed: /api/ongoing')
  })
})

describe('api_request never repeats a POST that starts work', () => {
  it.each(['/api/downloads/start', '/api/library/import', '/api/library/shikimori/import', '/api/update/install'])(
    'POST %s times out once and is not sent again',
    async (path) => {
      const times: number[] = []
      vi.stubGlobal('fetch', silent_server(times))
      const call = track(api_request(path, { method: 'POST', body: {}, timeout: 60_000, retries: 1 }))
      await vi.advanceTimersByTimeAsync(60_000 + 200)
      expect(call.settled).toBe(true)
      expect(times).toEqual([0])
      expect((call.error as RequestError).fatal).toBe(false)
    },
  )

  it('still retries other POSTs and a GET of the same path', async () => {
    const times: number[] = []
    vi.stubGlobal('fetch', dead_server(times))
    const save = track(api_request('/api/settings', { method: 'POST', body: {} }))
    await vi.advanceTimersByTimeAsync(1400)
    expect(save.settled).toBe(true)
    expect(times).toHaveLength(3)

    times.length = 0
    const list = track(api_request('/api/downloads', { retries: 1 }))
    await vi.advanceTimersByTimeAsync(600)
    expect(list.settled).toBe(true)
    expect(times).toHaveLength(2)
  })
})
