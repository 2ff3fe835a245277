import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import CatalogBrowser from '../src/views/CatalogBrowser.vue'
import { app_store, initial_catalog_state } from '../src/store/app_store'
import {
  catalog_query,
  continue_row,
  create_catalog_browser,
  episode_count,
  has_filters,
  year_options,
} from '../src/views/logic/catalog_browser'
import type { HistoryEntry } from '../src/store/types'
import { fake_server, fresh_page, type Call } from './helpers'

const item = (id: number, title = `T${id}`) => ({
  id,
  name: title,
  russian: title,
  title,
  poster: '',
  poster_full: '',
  kind: 'tv',
  score: 8,
  status: 'released',
  episodes: 12,
  episodes_aired: 12,
  year: 2020,
})

function query_of(call: Call): Record<string, string> {
  return Object.fromEntries(new URL(`http://x${call.path}`).searchParams)
}

beforeEach(() => {
  localStorage.clear()
  fresh_page()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the catalogue query', () => {
  it.each([
    [{}, { status: '', order: 'popularity' }],
    [{ q: '  frieren ' }, { q: 'frieren', order: '' }],
    [{ q: 'frieren', order: 'ranked' as const }, { q: 'frieren', order: 'ranked' }],
    [{ year: '2024', genre: '7', kind: 'movie' }, { season: '2024', genre: '7', kind: 'movie' }],
  ])('from the state %o holds %o', (patch, expected) => {
    const state = { ...initial_catalog_state('search'), ...patch }
    expect(catalog_query(state, 3)).toMatchObject({ ...expected, page: 3, limit: 24 })
  })

  it('offers the years from next year down to 1970', () => {
    const years = year_options(new Date(2025, 5, 1))
    expect(years[0]).toBe(2026)
    expect(years.at(-1)).toBe(1970)
    expect(years).toHaveLength(57)
  })

  it.each([
    ['ongoing', 12, 5, '5/12'],
    ['ongoing', 0, 5, '5'],
    ['ongoing', 0, 0, ''],
    ['released', 24, 24, '24'],
    ['anons', 0, 0, ''],
  ])('a %s title with %i episodes, %i aired, counts %j', (status, episodes, aired, text) => {
    expect(episode_count({ status, episodes, episodes_aired: aired })).toBe(text)
  })
})

describe('the continue-watching row', () => {
  const entry = (patch: Partial<HistoryEntry>): HistoryEntry => ({
    source: 'yummy_anime',
    id: 's1',
    catalog_id: 1,
    title: 'One',
    poster: '',
    episode_id: 'e1',
    episode_num: 1,
    episode_title: '',
    time_pos: 100,
    duration: 1400,
    updated_at: 1,
    ...patch,
  })

  it('leaves out finished, untitled and repeated titles', () => {
    const row = continue_row([
      entry({ catalog_id: 1, title: 'One' }),
      entry({ catalog_id: 2, title: 'Two', time_pos: 1390 }),
      entry({ catalog_id: 1, title: 'One again', source: 'hdrezka' }),
      entry({ catalog_id: null, title: '  three ', id: 'x' }),
      entry({ catalog_id: null, title: 'Three', id: 'y', source: 'hdrezka' }),
      entry({ catalog_id: 4, title: '' }),
      entry({ catalog_id: 5, title: 'Five', duration: 0, time_pos: 5000 }),
    ])
    expect(row.map((e) => e.title)).toEqual(['One', '  three ', 'Five'])
  })

  it('keeps a finished episode\'s title when a later episode exists, offering that one', () => {
    const row = continue_row([
      entry({ catalog_id: 1, title: 'One', episode_num: 2, time_pos: 1390, next_episode_num: 3 }),
      entry({ catalog_id: 2, title: 'Two', episode_num: 3, time_pos: 1390, next_episode_num: null }),
      entry({ catalog_id: 3, title: 'Three', episode_num: 1, time_pos: 1390 }),
    ])
    expect(row.map((e) => [e.title, e.episode_num, e.time_pos])).toEqual([['One', 3, 0]])
  })

  it('keeps at most 12 titles', () => {
    const many = Array.from({ length: 20 }, (_, i) => entry({ catalog_id: i, title: `T${i}` }))
    expect(continue_row(many)).toHaveLength(12)
  })
})

describe('filters', () => {
  it('the ongoing browser resets to the airing status, the search browser to none', async () => {
    fake_server({ 'GET /api/catalog': () => ({ body: { items: [], page: 1, has_next: false } }) })
    for (const mode of ['search', 'ongoing'] as const) {
      const browser = create_catalog_browser(mode)
      const state = app_store.catalog[mode]
      state.status = 'anons'
      state.q = 'x'
      state.order = 'name'
      expect(has_filters(state, mode)).toBe(true)
      await browser.reset()
      expect(state).toMatchObject({ q: '', status: mode === 'ongoing' ? 'ongoing' : '', order: 'popularity' })
      expect(has_filters(state, mode)).toBe(false)
    }
  })
})

describe('loading pages', () => {
  it('typing quickly sends one page and one suggestion request 350 ms after the last key', async () => {
    vi.useFakeTimers()
    const { calls } = fake_server({ 'GET /api/catalog': () => ({ body: { items: [item(1)], page: 1, has_next: true } }) })
    const browser = create_catalog_browser('search')
    const state = app_store.catalog.search
    for (const text of ['f', 'fr', 'fri']) {
      state.q = text
      browser.typed()
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(calls).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(300)
    expect(calls).toHaveLength(2)
    const [page, suggestions] = calls.map(query_of)
    expect(page).toEqual({ q: 'fri', page: '1', limit: '24' })
    expect(suggestions).toEqual({ q: 'fri', limit: '6' })
    expect(browser.view.suggestions.map((i) => i.id)).toEqual([1])
    expect(state).toMatchObject({ loaded: true, hasNext: true, page: 1 })

    state.order = 'ranked'
    await browser.filter_changed()
    expect(query_of(calls[2])).toMatchObject({ q: 'fri', order: 'ranked' })
  })

  it('shows only the answer of the latest request', async () => {
    const answers: ((body: unknown) => void)[] = []
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise<Response>((resolve) => answers.push((body) => resolve(new Response(JSON.stringify(body)))))),
    )
    const browser = create_catalog_browser('search')
    const first = browser.load(1)
    const second = browser.load(2)
    answers[1]({ items: [item(2)], page: 2, has_next: false })
    await second
    answers[0]({ items: [item(1)], page: 1, has_next: true })
    await first
    expect(app_store.catalog.search.items.map((i) => i.id)).toEqual([2])
    expect(app_store.catalog.search.page).toBe(2)
    expect(browser.view.loading).toBe(false)
  })

  it('drops suggestions for a text that changed meanwhile', async () => {
    let release: (() => void) | null = null
    fake_server({ 'GET /api/catalog': () => ({ body: { items: [item(9)], page: 1, has_next: false } }) })
    const real = globalThis.fetch
    vi.stubGlobal('fetch', (...args: Parameters<typeof fetch>) => new Promise<Response>((resolve) => (release = () => resolve(real(...args)))))
    const browser = create_catalog_browser('search')
    app_store.catalog.search.q = 'frieren'
    const pending = browser.refresh_suggestions()
    app_store.catalog.search.q = 'frieren 2'
    release!()
    await pending
    expect(browser.view.suggestions).toEqual([])
  })

  it('an error of the latest request shows its text, and a retry loads the same page', async () => {
    let fail = true
    const { calls } = fake_server({
      'GET /api/catalog': () => (fail ? { status: 502, body: { error: 'catalog unavailable', detail: 'all mirrors failed' } } : { body: { items: [item(3)], page: 4, has_next: false } }),
    })
    const browser = create_catalog_browser('ongoing')
    await browser.load(4)
    expect(browser.view.unreachable).toBe(true)
    expect(browser.view.error).toBe('catalog unavailable: all mirrors failed')
    expect(app_store.catalog.ongoing.loaded).toBe(false)
    fail = false
    await browser.load(app_store.catalog.ongoing.page)
    expect(browser.view.error).toBe('')
    expect(browser.view.unreachable).toBe(false)
    expect(query_of(calls[1])).toMatchObject({ page: '4', status: 'ongoing', order: 'popularity' })
    expect(app_store.catalog.ongoing.items).toHaveLength(1)
  })
})

describe('a page that fails', () => {
  it.each([
    ['a 5xx answer', { status: 502, body: { error: 'catalog list failed', detail: 'shikimori unreachable (...)' } }, true],
    ['a refused connection', 'refused', true],
    ['a 4xx answer', { status: 400, body: { error: 'bad query' } }, false],
  ] as const)('after %s says what failed and empties the grid of the earlier query', async (_case, answer, unreachable) => {
    let failing = false
    fake_server({
      'GET /api/catalog': () => {
        if (!failing) return { body: { items: [item(1), item(2)], page: 1, has_next: true } }
        if (answer === 'refused') throw new TypeError('Failed to fetch')
        return answer
      },
    })
    const browser = create_catalog_browser('search')
    await browser.load(1)
    expect(app_store.catalog.search.items).toHaveLength(2)
    failing = true
    app_store.catalog.search.q = 'frieren'
    await browser.enter()
    expect(app_store.catalog.search.items).toEqual([])
    expect(app_store.catalog.search.hasNext).toBe(false)
    expect(browser.view.unreachable).toBe(unreachable)
    if (!unreachable) expect(browser.view.error).toBe('HTTP 400: bad query')
  })
})

describe('the catalogue browser', () => {
  async function settle(): Promise<void> {
    for (let i = 0; i < 10; i++) {
      await Promise.resolve()
      await nextTick()
    }
  }

  it('pages with a filter, keeps its page across views and opens a title', async () => {
    const { calls } = fake_server({
      'GET /api/catalog': (call) => {
        const page = Number(query_of(call).page)
        return { body: { items: [item(page * 10), item(page * 10 + 1)], page, has_next: page < 2 } }
      },
      'GET /api/catalog/genres': () => ({ body: [{ id: 3, name: 'Drama', russian: 'Драма', kind: 'genre' }] }),
    })
    const mount = () => {
      const root = document.createElement('div')
      document.body.appendChild(root)
      const app = createApp(CatalogBrowser, { mode: 'ongoing' })
      app.mount(root)
      return { root, app }
    }
    let { root, app } = mount()
    await settle()
    const q = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`)!
    const pages = () => calls.filter((c) => c.path.startsWith('/api/catalog?')).map(query_of)
    expect(pages()).toEqual([{ status: 'ongoing', order: 'popularity', page: '1', limit: '24' }])
    expect(q('catalog-prev').hasAttribute('disabled')).toBe(true)

    const kind = q('catalog-filter-kind') as HTMLSelectElement
    kind.value = 'movie'
    kind.dispatchEvent(new Event('change'))
    await settle()
    q('catalog-next').click()
    await settle()
    expect(pages().at(-1)).toMatchObject({ kind: 'movie', status: 'ongoing', page: '2' })
    expect(q('catalog-page').textContent).toBe('Page 2')
    expect(q('catalog-next').hasAttribute('disabled')).toBe(true)
    expect(q('catalog-reset')).not.toBeNull()

    app.unmount()
    root.remove()
    ;({ root, app } = mount())
    await settle()
    expect(pages()).toHaveLength(3)
    expect([...root.querySelectorAll<HTMLElement>('[data-testid="catalog-cell"]')].map((c) => c.dataset.id)).toEqual(['20', '21'])
    q('catalog-cell').click()
    await settle()
    expect(app_store.currentAnime).toMatchObject({ title: 'T20', catalog: { id: 20 } })
    app.unmount()
    root.remove()
  })
})
