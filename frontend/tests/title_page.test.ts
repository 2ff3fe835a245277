import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { app_store } from '../src/store/app_store'
import { remember_match } from '../src/store/memories'
import { catalog_title, idle_match, open_title } from '../src/store/views'
import {
  choose_match,
  choose_manual_result,
  description_state,
  load_details,
  load_site_title,
  manual_search,
  needs_matching,
  rematch,
  reset_title_page,
  run_matching,
  title_page,
} from '../src/views/logic/title_page'
import type { Candidate } from '../src/api/records'
import { fake_server, fresh_page, type Call } from './helpers'

const episodes = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `e${i + 1}`, title: '', num: i + 1 }))
const candidate = (id: string, title: string, score = 0.5): Candidate => ({ id, title, poster: null, year: 2020, score })
const stored_matches = () => JSON.parse(localStorage.getItem('korvel.match') ?? '{}')
const paths = (calls: Call[]) => calls.map((c) => `${c.method} ${c.path}`)

function open_catalog(id = 5, title = 'Frieren'): void {
  open_title(catalog_title({ id, title, name: 'Sousou no Frieren', poster: 'p.jpg' }))
}

beforeEach(() => {
  localStorage.clear()
  fresh_page()
  reset_title_page(null)
})

afterEach(() => vi.unstubAllGlobals())

describe('matching a catalogue title on the site', () => {
  it('a remembered match opens without the match route and is found only when it has episodes', async () => {
    remember_match(5, 'yummy_anime', { id: 'y5', title: 'Frieren (yummy)' })
    let count = 3
    const { calls } = fake_server({ 'GET /api/anime/y5': () => ({ body: { anime: { id: 'y5', title: 'X', episodes: episodes(count) } } }) })
    open_catalog()
    await run_matching()
    expect(paths(calls)).toEqual(['GET /api/anime/y5'])
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'found', chosen: { id: 'y5' }, source: 'yummy_anime' })
    expect(app_store.currentAnime?.sourceId).toBe('y5')
    expect(app_store.episodes).toHaveLength(3)

    count = 0
    app_store.currentAnime!.match = idle_match()
    await run_matching()
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'empty', chosen: { id: 'y5', title: 'Frieren (yummy)' } })
  })

  it('takes a best hit without remembering it; a chosen candidate is remembered', async () => {
    const best = candidate('b1', 'Best', 0.9)
    fake_server({
      'GET /api/catalog/5/match': () => ({ body: { source: 'yummy_anime', best, candidates: [best, candidate('c2', 'Other')] } }),
      'GET /api/anime/b1': () => ({ body: { episodes: episodes(2) } }),
      'GET /api/anime/c2': () => ({ body: { episodes: episodes(4) } }),
    })
    open_catalog()
    await run_matching()
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'found', chosen: { id: 'b1' } })
    expect(app_store.currentAnime?.match?.candidates).toHaveLength(2)
    expect(localStorage.getItem('korvel.match')).toBeNull()

    await choose_match(candidate('c2', 'Other'), 'yummy_anime')
    expect(stored_matches()).toEqual({ 'yummy_anime:5': { id: 'c2', title: 'Other' } })
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'found', chosen: { id: 'c2' } })
    expect(app_store.currentAnime?.match?.candidates).toHaveLength(2)
    expect(app_store.episodes).toHaveLength(4)
  })

  it.each([
    [{ source: 'yummy_anime', best: null, candidates: [candidate('c', 'Maybe')] }, 'unsure', 1],
    [{ source: 'yummy_anime', best: null, candidates: [] }, 'none', 0],
    [null, 'none', 0],
  ])('an answer %j without a best hit gives %s', async (body, state, count) => {
    fake_server({ 'GET /api/catalog/5/match': () => ({ body }) })
    open_catalog()
    await run_matching()
    expect(app_store.currentAnime?.match?.state).toBe(state)
    expect(app_store.currentAnime?.match?.candidates).toHaveLength(count)
  })

  it('a failing match route gives the error state with its text', async () => {
    fake_server({ 'GET /api/catalog/5/match': () => ({ status: 502, body: { error: 'match failed', detail: 'site down' } }) })
    open_catalog()
    await run_matching()
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'error', message: 'match failed: site down' })
  })

  it('a chosen title whose load fails gives the error state, not the empty one', async () => {
    fake_server({ 'GET /api/anime/z': () => ({ status: 500, body: { error: 'anime lookup failed', detail: 'timeout' } }) })
    open_catalog()
    await choose_match(candidate('z', 'Zed'), 'yummy_anime')
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'error', message: 'anime lookup failed: timeout' })
    expect(localStorage.getItem('korvel.match')).toBeNull()
  })

  it('drops the answer for a site that was switched away meanwhile and matches on the new site', async () => {
    const pending: Record<string, (body: unknown) => void> = {}
    vi.stubGlobal(
      'fetch',
      vi.fn((url: string) => {
        const u = new URL(url)
        const key = u.pathname + u.search
        return new Promise<Response>((resolve) => (pending[key] = (body) => resolve(new Response(JSON.stringify(body)))))
      }),
    )
    open_catalog()
    const first = run_matching()
    expect(Object.keys(pending)).toEqual(['/api/catalog/5/match?source=yummy_anime'])
    app_store.currentSource = 'hdrezka'
    app_store.currentAnime = { ...app_store.currentAnime!, match: idle_match() }
    expect(needs_matching(app_store.currentAnime, 'hdrezka')).toBe(true)
    const second = run_matching()
    pending['/api/catalog/5/match?source=yummy_anime']({ source: 'yummy_anime', best: candidate('y', 'Y', 1), candidates: [] })
    await first
    expect(Object.keys(pending)).not.toContain('/api/anime/y')
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'loading', source: 'hdrezka' })
    pending['/api/catalog/5/match?source=hdrezka']({ source: 'hdrezka', best: null, candidates: [] })
    await second
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'none', source: 'hdrezka' })
  })

  it('uses a preset of the current site without remembering it, and ignores one of another site', async () => {
    const { calls } = fake_server({
      'GET /api/anime/p1': () => ({ body: { episodes: episodes(1) } }),
      'GET /api/catalog/5/match': () => ({ body: { source: 'yummy_anime', best: null, candidates: [] } }),
    })
    open_title(catalog_title({ id: 5, title: 'Frieren' }, { source: 'yummy_anime', id: 'p1', title: 'From history' }))
    await run_matching()
    expect(app_store.currentAnime?.match).toMatchObject({ state: 'found', chosen: { id: 'p1', title: 'From history' } })
    expect(localStorage.getItem('korvel.match')).toBeNull()

    open_title(catalog_title({ id: 5, title: 'Frieren' }, { source: 'hdrezka', id: 'h1', title: 'Elsewhere' }))
    await run_matching()
    expect(paths(calls).at(-1)).toBe('GET /api/catalog/5/match?source=yummy_anime')
  })

  it('a rematch forgets the remembered choice and the preset, then asks the match route', async () => {
    remember_match(5, 'yummy_anime', { id: 'old', title: 'Old' })
    const { calls } = fake_server({ 'GET /api/catalog/5/match': () => ({ body: { source: 'yummy_anime', best: null, candidates: [] } }) })
    open_title(catalog_title({ id: 5, title: 'Frieren' }, { source: 'yummy_anime', id: 'old', title: 'Old' }))
    app_store.episodes = episodes(2)
    await rematch()
    expect(stored_matches()).toEqual({})
    expect(app_store.currentAnime).toMatchObject({ preset: null, sourceId: null, match: { state: 'none' } })
    expect(app_store.episodes).toEqual([])
    expect(paths(calls)).toEqual(['GET /api/catalog/5/match?source=yummy_anime'])
  })
})

describe('the manual search', () => {
  it('searches the trimmed text, lists the first 12 results and remembers the one chosen', async () => {
    const hits = Array.from({ length: 15 }, (_, i) => ({ id: `m${i}`, title: `Hit ${i}`, meta: { year: 2000 + i } }))
    const { calls } = fake_server({
      'GET /api/search': () => ({ body: hits }),
      'GET /api/anime/m3': () => ({ body: { episodes: episodes(5) } }),
    })
    open_catalog()
    reset_title_page(app_store.currentAnime)
    expect(title_page.manual.text).toBe('Frieren')
    title_page.manual.text = '  sousou  '
    await manual_search()
    expect(paths(calls)).toEqual(['GET /api/search?q=sousou'])
    expect(title_page.manual.results).toHaveLength(12)
    await choose_manual_result(title_page.manual.results[3])
    expect(title_page.manual.results).toEqual([])
    expect(stored_matches()).toEqual({ 'yummy_anime:5': { id: 'm3', title: 'Hit 3' } })
    expect(app_store.currentAnime?.match?.state).toBe('found')
  })

  it('sends nothing for blank text and shows an error text', async () => {
    const { calls } = fake_server({ 'GET /api/search': () => ({ status: 503, body: { error: 'search failed' } }) })
    open_catalog()
    title_page.manual.text = '   '
    await manual_search()
    expect(calls).toEqual([])
    title_page.manual.text = 'x'
    await manual_search()
    expect(title_page.manual.error).toBe('search failed')
    expect(title_page.manual.searching).toBe(false)
  })
})

describe('loading a site title and catalogue details', () => {
  it('overwrites the fields the answer fills and keeps the others', async () => {
    fake_server({
      'GET /api/anime/s1': () => ({ body: { anime: { id: 's1', title: 'Full name', description: '', poster: 'big.jpg', episodes: episodes(2) } } }),
    })
    open_title({ id: 's1', source: 'yummy_anime', title: 'Short', description: 'kept', poster: 'small.jpg', meta: {}, episodes: [] })
    expect(await load_site_title('s1')).toBe(true)
    expect(app_store.currentAnime).toMatchObject({ title: 'Full name', description: 'kept', poster: 'big.jpg' })
    expect(app_store.episodes).toHaveLength(2)
    expect(title_page.episodesLoading).toBe(false)
  })

  it('an answer for a title that is no longer open changes nothing', async () => {
    let release: (() => void) | null = null
    fake_server({ 'GET /api/anime/s1': () => ({ body: { title: 'Late', episodes: episodes(3) } }) })
    const real = globalThis.fetch
    vi.stubGlobal('fetch', (...args: Parameters<typeof fetch>) => new Promise<Response>((resolve) => (release = () => resolve(real(...args)))))
    open_title({ id: 's1', source: 'yummy_anime', title: 'First', description: '', poster: '', meta: {}, episodes: [] })
    const loading = load_site_title('s1')
    open_title({ id: 's2', source: 'yummy_anime', title: 'Second', description: '', poster: '', meta: {}, episodes: [] })
    release!()
    expect(await loading).toBe(false)
    expect(app_store.currentAnime?.title).toBe('Second')
    expect(app_store.episodes).toEqual([])
  })

  it('a failed load keeps its text for the open title', async () => {
    fake_server({ 'GET /api/anime/s1': () => ({ status: 404, body: { error: 'anime lookup failed', detail: 'no such title' } }) })
    open_title({ id: 's1', source: 'yummy_anime', title: 'T', description: '', poster: '', meta: {}, episodes: [] })
    expect(await load_site_title('s1')).toBe(false)
    expect(title_page.error).toBe('HTTP 404: anime lookup failed: no such title')
  })

  it('merges the catalogue details: description, year and genres by their Russian names', async () => {
    fake_server({
      'GET /api/catalog/5': () => ({
        body: { id: 5, title: 'Frieren', description: 'An elf mage', year: 2023, genres: [{ id: 1, name: 'Adventure', russian: 'Приключения' }, { id: 2, name: 'Drama', russian: '' }], studios: ['Madhouse'] },
      }),
    })
    open_catalog()
    await load_details()
    expect(app_store.currentAnime).toMatchObject({ description: 'An elf mage', meta: { year: 2023, genres: ['Приключения', 'Drama'], poster: 'p.jpg' } })
    expect(app_store.currentAnime?.details?.studios).toEqual(['Madhouse'])
  })

  it('the description reads as loading until the details come, and as empty only when they have none', async () => {
    fake_server({
      'GET /api/catalog/5': () => ({ body: { id: 5, title: 'Frieren', description: '', studios: [] } }),
      'GET /api/catalog/6': () => ({ status: 500, body: { error: 'down' } }),
    })
    open_catalog()
    expect(description_state(app_store.currentAnime, title_page)).toBe('loading')
    await load_details()
    expect(description_state(app_store.currentAnime, title_page)).toBe('empty')
    open_title(catalog_title({ id: 6, title: 'Other' }))
    expect(description_state(app_store.currentAnime, title_page)).toBe('loading')
    await load_details()
    expect(description_state(app_store.currentAnime, title_page)).toBe('empty')
    const site = { id: 's', source: 'yummy_anime', title: 'S', description: '', poster: '', meta: {}, episodes: [] }
    expect(description_state(site, { detailsFailed: null, episodesLoading: true })).toBe('loading')
    expect(description_state(site, { detailsFailed: null, episodesLoading: false })).toBe('empty')
    expect(description_state({ ...site, description: 'x' }, { detailsFailed: null, episodesLoading: true })).toBe('text')
  })
})
