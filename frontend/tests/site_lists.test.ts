import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { app_store } from '../src/store/app_store'
import {
  load_site_ongoing,
  open_site_hit,
  reset_site_lists,
  run_site_search,
  schedule_site_search,
  search_site_now,
  site_ongoing_view,
  site_search_view,
} from '../src/views/logic/site_lists'
import { fake_server, fresh_page } from './helpers'

const searches = (calls: { path: string }[]) => calls.filter((c) => c.path.startsWith('/api/search')).map((c) => c.path)

beforeEach(() => {
  localStorage.clear()
  fresh_page()
  reset_site_lists()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the site search', () => {
  it('searches 300 ms after the last change, and not again for the same site and text', async () => {
    vi.useFakeTimers()
    const { calls } = fake_server({ 'GET /api/search': () => ({ body: [{ id: 'a', title: 'Frieren', meta: {} }] }) })
    app_store.searchQuery = 'fr'
    schedule_site_search()
    await vi.advanceTimersByTimeAsync(200)
    app_store.searchQuery = ' frieren '
    schedule_site_search()
    await vi.advanceTimersByTimeAsync(299)
    expect(searches(calls)).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(searches(calls)).toEqual(['/api/search?q=frieren'])
    expect(app_store.searchResults).toHaveLength(1)
    await run_site_search()
    expect(searches(calls)).toHaveLength(1)
    await search_site_now()
    expect(searches(calls)).toHaveLength(2)
  })

  it('runs the same text again after a site switch', async () => {
    const { calls } = fake_server({ 'GET /api/search': () => ({ body: { results: [{ id: 'a', title: 'X', meta: {} }] } }) })
    app_store.searchQuery = 'x'
    await run_site_search()
    app_store.currentSource = 'hdrezka'
    await run_site_search()
    expect(searches(calls)).toHaveLength(2)
  })

  it('an error empties the results, names the site and lets the same text run again', async () => {
    let fail = true
    const { calls } = fake_server({
      'GET /api/search': () => (fail ? { status: 404, body: 'not found' } : { body: [{ id: 'b', title: 'Y', meta: {} }] }),
    })
    app_store.searchResults = [{ id: 'old', title: 'Old', meta: {} }]
    app_store.searchQuery = 'y'
    await run_site_search()
    expect(app_store.searchResults).toEqual([])
    expect(site_search_view.error).toBe('yummy_anime: HTTP 404: "not found"')
    fail = false
    await run_site_search()
    expect(searches(calls)).toHaveLength(2)
    expect(site_search_view.error).toBe('')
    expect(app_store.searchResults).toHaveLength(1)
  })

  it('an empty text empties the results without a request', async () => {
    const { calls } = fake_server({})
    app_store.searchResults = [{ id: 'old', title: 'Old', meta: {} }]
    app_store.searchQuery = '   '
    await run_site_search()
    expect(app_store.searchResults).toEqual([])
    expect(calls).toEqual([])
  })

  it('opens a result as a title of the current site', () => {
    app_store.currentSource = 'animego'
    open_site_hit({ id: '42', title: 'Mushishi', meta: { poster: 'p.jpg', description: 'about', year: 2005, genres: ['Drama'] } })
    expect(app_store.currentAnime).toMatchObject({
      id: '42',
      source: 'animego',
      title: 'Mushishi',
      description: 'about',
      poster: 'p.jpg',
      episodes: [],
      meta: { year: 2005 },
    })
  })
})

describe('the site ongoing list', () => {
  it('keeps the latest answer, and on an error empties the list with the site name', async () => {
    fake_server({ 'GET /api/ongoing': () => ({ body: [{ id: 'o', title: 'On air', meta: {} }] }) })
    await load_site_ongoing()
    expect(app_store.ongoingResults).toHaveLength(1)
    fake_server({ 'GET /api/ongoing': () => ({ status: 500, body: { error: 'ongoing failed' } }) })
    app_store.currentSource = 'anilibria'
    await load_site_ongoing()
    expect(app_store.ongoingResults).toEqual([])
    expect(site_ongoing_view.error).toBe('anilibria: ongoing failed')
  })
})
