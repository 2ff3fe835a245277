import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { RelatedItem } from '../src/api/records'
import {
  RELATED_KEEP,
  RELATED_TTL_MS,
  forget_related_memory,
  initial_related_tab,
  kind_label,
  load_related,
  related_catalog_id,
  relation_colour,
} from '../src/views/logic/related'
import { catalog_title } from '../src/store/views'
import { fake_server, fresh_page } from './helpers'

const related = (id: number, entry_type: 'anime' | 'manga', relation = 'Sequel', relation_russian = ''): RelatedItem =>
  ({ relation, relation_russian, entry_type, url: `https://catalogue.example/${id}`, item: { id, title: `R${id}`, kind: 'tv' } }) as RelatedItem

const related_calls = (calls: { path: string }[]) => calls.filter((c) => c.path.endsWith('/related'))

beforeEach(() => {
  localStorage.clear()
  forget_related_memory()
  fresh_page()
})

afterEach(() => vi.unstubAllGlobals())

describe('loading related titles', () => {
  it('asks once within 7 days, also after the page was reloaded, and again after them', async () => {
    const { calls } = fake_server({ 'GET /api/catalog/7/related': () => ({ body: [related(8, 'anime')] }) })
    let now = 1_000_000
    expect(await load_related(7, () => now)).toHaveLength(1)
    expect(await load_related(7, () => now)).toHaveLength(1)
    forget_related_memory()
    now += RELATED_TTL_MS - 1
    expect(await load_related('7', () => now)).toHaveLength(1)
    expect(related_calls(calls)).toHaveLength(1)
    forget_related_memory()
    now += 1
    await load_related(7, () => now)
    expect(related_calls(calls)).toHaveLength(2)
    expect(JSON.parse(localStorage.getItem('korvel.related.7')!)).toMatchObject({ time: now, data: [{ item: { id: 8 } }] })
  })

  it('stores the lists of only the 50 most recently fetched titles, leaving other keys alone', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('[]')))
    localStorage.setItem('korvel.history', '[]')
    localStorage.setItem('korvel.related.broken', 'not json')
    for (let id = 1; id <= RELATED_KEEP + 5; id++) await load_related(id, () => id * 1000)
    const kept = Object.keys(localStorage).filter((k) => k.startsWith('korvel.related.'))
    expect(kept).toHaveLength(RELATED_KEEP)
    expect(kept).not.toContain('korvel.related.1')
    expect(kept).not.toContain('korvel.related.broken')
    expect(kept).toContain(`korvel.related.${RELATED_KEEP + 5}`)
    expect(localStorage.getItem('korvel.history')).toBe('[]')
  })

  it('gives nothing for an empty id, and an empty list for an answer that is not a list', async () => {
    const { calls } = fake_server({ 'GET /api/catalog/9/related': () => ({ body: { oops: true } }) })
    expect(await load_related('')).toEqual([])
    expect(await load_related(null)).toEqual([])
    expect(calls).toEqual([])
    expect(await load_related(9)).toEqual([])
  })

  it('looks up a site title in the catalogue by its name', async () => {
    const { calls } = fake_server({ 'GET /api/catalog': () => ({ body: { items: [{ id: 77 }], page: 1, has_next: false } }) })
    expect(await related_catalog_id(catalog_title({ id: 3, title: 'x' }))).toBe('3')
    expect(calls).toEqual([])
    const site = { id: 's', source: 'yummy_anime', title: 'Mushishi', description: '', poster: '', meta: {}, episodes: [] }
    expect(await related_catalog_id(site)).toBe('77')
    expect(calls[0].path).toBe('/api/catalog?q=Mushishi&limit=1')
  })
})

describe('the related row', () => {
  it.each([
    [['manga'], 'anime', 'manga'],
    [['anime', 'manga'], 'anime', 'anime'],
    [['anime'], 'manga', 'anime'],
    [['anime', 'manga'], 'manga', 'manga'],
    [[], 'anime', 'all'],
    [['anime', 'manga'], 'all', 'all'],
  ] as const)('kinds %j with the default tab %s open %s', (kinds, preferred, tab) => {
    expect(initial_related_tab(kinds.map((k, i) => related(i, k)), preferred)).toBe(tab)
  })

  it.each([
    ['Prequel', '', 'bg-blue-600'],
    ['Sequel', 'Продолжение', 'bg-emerald-600'],
    ['Adaptation', '', 'bg-purple-600'],
    ['Parent story', '', 'bg-amber-600'],
    ['Other', 'Другая история', 'bg-cyan-700'],
    ['Alternative version', '', 'bg-violet-600'],
    ['Summary', '', 'bg-teal-600'],
    ['Character', 'Персонаж', 'bg-night-800'],
  ])('%s / %s is coloured %s', (relation, russian, colour) => {
    expect(relation_colour({ relation, relation_russian: russian })).toBe(colour)
  })

  it.each([
    ['tv', 'TV'],
    ['movie', 'Фильм'],
    ['light_novel', 'Ранобэ'],
    ['pv', 'PV'],
    [null, ''],
  ])('kind %s reads %s', (kind, label) => {
    expect(kind_label(kind)).toBe(label)
  })
})
