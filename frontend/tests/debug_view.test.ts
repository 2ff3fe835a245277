import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import type { DebugEvent } from '../src/api/records'
import { app_store } from '../src/store/app_store'
import { set_language } from '../src/i18n'
import DebugView from '../src/views/DebugView.vue'
import { debug_export_name, debug_line, is_error_event, shown_events, type_colour } from '../src/views/logic/debug_view'
import { fake_server, fresh_page } from './helpers'

const ev = (event_type: string, payload: string, timestamp = 1_700_000_000): DebugEvent => ({ event_type, payload, timestamp })

describe('debug events', () => {
  it.each([
    [ev('stream.blocked', 'upstream failed with 403'), true],
    [ev('stream.blocked', 'done, errors=0'), false],
    [ev('http.error', 'x'), true],
    [ev('library.Fail', 'x'), true],
    [ev('http.response', 'Error: timeout'), true],
    [ev('http.response', 'status 200'), false],
  ])('%o is an error: %s', (event, error) => {
    expect(is_error_event(event)).toBe(error)
  })

  it.each([
    [ev('http.request', 'GET /'), 'text-secondary-400'],
    [ev('episode.sources.parse', 'ok'), 'text-yellow-400'],
    [ev('http.404', 'missing'), 'text-sakura-500'],
    [ev('http.response', 'request failed'), 'text-sakura-400'],
    [ev('cache.hit', 'x'), 'text-gray-400'],
  ])('%o is coloured %s', (event, colour) => {
    expect(type_colour(event)).toBe(colour)
  })

  it('writes lines as ISO time, two blanks, type, two blanks, payload', () => {
    expect(debug_line(ev('http.request', 'GET /api'))).toBe('2023-11-14T22:13:20.000Z  http.request  GET /api')
    expect(debug_export_name(1_700_000_000_123)).toBe('korvel-debug-1700000000123.log')
  })

  it('lists newest first, narrowed by the errors switch and the search text', () => {
    const events = [ev('http.error', 'GET /a 404', 1), ev('http.error', 'GET /b 500', 2), ev('http.error', 'GET /c 404', 3)]
    expect(shown_events(events, false, ' 404 ').map((e) => e.timestamp)).toEqual([3, 1])
    expect(shown_events([ev('a', 'fine', 1), ev('b', 'failed', 2)], true, '').map((e) => e.event_type)).toEqual(['b'])
    expect(shown_events(events, false, 'HTTP.ERR')).toHaveLength(3)
  })
})

describe('the debug view', () => {
  let app: App | null = null
  let root: HTMLElement
  let events: DebugEvent[]
  let debug = false

  const q = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`)!
  const rows = () => [...root.querySelectorAll<HTMLElement>('[data-testid="debug-row"]')]

  async function settle(): Promise<void> {
    for (let i = 0; i < 10; i++) {
      await Promise.resolve()
      await nextTick()
    }
  }

  function server() {
    return fake_server({
      'GET /api/debug/events': () => ({ body: { events } }),
      'GET /api/debug/status': () => ({ body: { current_source: 'animego', cache_len: 4, videos_len: 2, debug_events: events.length, debug } }),
      'POST /api/debug/clear': () => ((events = []), { body: { ok: true } }),
      'POST /api/debug/mode': (call) => ((debug = (call.body as { on: boolean }).on), { body: { ok: true } }),
    })
  }

  beforeEach(() => {
    vi.useFakeTimers()
    localStorage.clear()
    set_language('en')
    fresh_page()
    debug = false
    events = [ev('http.request', 'GET /api/search?q=x', 1_700_000_000), ev('http.error', 'GET /x 404 not found', 1_700_000_001), ev('search.error', 'site failed', 1_700_000_002)]
    root = document.createElement('div')
    document.body.appendChild(root)
  })

  afterEach(() => {
    app?.unmount()
    app = null
    root.remove()
    vi.useRealTimers()
    vi.unstubAllGlobals()
  })

  it('lists, filters by type and text, and refreshes every 2 s while live', async () => {
    const { calls } = server()
    app = createApp(DebugView)
    app.mount(root)
    await settle()
    expect(rows().map((r) => r.dataset.type)).toEqual(['search.error', 'http.error', 'http.request'])
    expect(q('debug-card-source').textContent).toContain('animego')
    expect(q('debug-card-events').textContent).toContain('3')
    expect(q('debug-shown').textContent).toBe('3 shown')

    const filter = root.querySelector<HTMLSelectElement>('[data-testid="debug-filter"]')!
    expect([...filter.options].map((o) => o.value)).toEqual(['', 'http.error', 'http.request', 'search.error'])
    filter.value = 'http.error'
    filter.dispatchEvent(new Event('change'))
    const search = root.querySelector<HTMLInputElement>('[data-testid="debug-search"]')!
    search.value = '404'
    search.dispatchEvent(new Event('input'))
    await settle()
    expect(rows().map((r) => r.dataset.type)).toEqual(['http.error'])
    expect(app_store.debugFilter).toBe('http.error')

    const before = calls.filter((c) => c.path === '/api/debug/events').length
    events.push(ev('http.error', 'GET /y 404', 1_700_000_003))
    await vi.advanceTimersByTimeAsync(2000)
    await settle()
    expect(calls.filter((c) => c.path === '/api/debug/events').length).toBe(before + 1)
    expect(rows()).toHaveLength(2)

    q('debug-live').click()
    await settle()
    await vi.advanceTimersByTimeAsync(6000)
    expect(calls.filter((c) => c.path === '/api/debug/events').length).toBe(before + 1)
  })

  it('exports the shown lines, switches debug mode and clears the log', async () => {
    const { calls } = server()
    const blobs: Blob[] = []
    const names: string[] = []
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (b: Blob) => (blobs.push(b), 'blob:x'), revokeObjectURL: () => {} }))
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download)
    })
    app = createApp(DebugView)
    app.mount(root)
    await settle()
    const errors = root.querySelector<HTMLInputElement>('[data-testid="debug-errors-only"]')!
    errors.checked = true
    errors.dispatchEvent(new Event('change'))
    await settle()
    q('debug-export').click()
    expect(names[0]).toMatch(/^korvel-debug-\d+\.log$/)
    expect(blobs[0].type).toBe('text/plain')
    expect(await blobs[0].text()).toBe(
      '2023-11-14T22:13:22.000Z  search.error  site failed\n2023-11-14T22:13:21.000Z  http.error  GET /x 404 not found',
    )

    expect(q('debug-mode').getAttribute('aria-pressed')).toBe('false')
    q('debug-mode').click()
    await settle()
    expect(calls.find((c) => c.path === '/api/debug/mode')?.body).toEqual({ on: true })
    expect(q('debug-mode').getAttribute('aria-pressed')).toBe('true')

    q('debug-clear').click()
    await settle()
    expect(rows()).toHaveLength(0)
    expect(q('debug-empty').textContent?.trim()).toBe('no events')
    expect(calls.some((c) => c.method === 'POST' && c.path === '/api/debug/clear')).toBe(true)
  })

  it('expands a row on click and folds it on the next', async () => {
    server()
    app = createApp(DebugView)
    app.mount(root)
    await settle()
    rows()[1].click()
    await settle()
    expect(rows()[1].dataset.expanded).toBe('1')
    rows()[1].click()
    await settle()
    expect(rows()[1].dataset.expanded).toBe('0')
  })
})
