import { describe, expect, it } from 'vitest'
import { continue_plan } from '../src/views/logic/continue_watching'
import { filter_episodes, more_text, submitted_episode } from '../src/views/logic/episode_list'
import { catalog_title } from '../src/store/views'
import type { HistoryEntry } from '../src/store/types'
import { format_clock } from '../src/views/logic/format'

const episodes = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `e${i + 1}`, title: i === 4 ? 'The Beach Episode' : '', num: i + 1 }))
const title = catalog_title({ id: 5, title: 'Frieren' })

const entry = (patch: Partial<HistoryEntry>): HistoryEntry => ({
  source: 'yummy_anime',
  id: 's5',
  catalog_id: 5,
  title: 'Frieren',
  poster: '',
  episode_id: 'e2',
  episode_num: 2,
  episode_title: '',
  time_pos: 0,
  duration: 1400,
  updated_at: 1,
  ...patch,
})

describe('the continue button', () => {
  it.each([
    ['no history', [], 'detail.start', 'e1', {}],
    ['stopped at 10 min', [entry({ time_pos: 600 })], 'detail.continueAt', 'e2', { n: 2, time: '10:00' }],
    ['stopped under 5 s', [entry({ time_pos: 4 })], 'detail.continue', 'e2', { n: 2 }],
    ['finished with a next episode', [entry({ time_pos: 1380 })], 'detail.continue', 'e3', { n: 3 }],
    ['finished at the last episode', [entry({ episode_id: 'e3', episode_num: 3, time_pos: 1390 })], 'detail.continue', 'e3', { n: 3 }],
    ['watched on another site', [entry({ source: 'hdrezka', id: 'h', episode_id: 'h2', episode_num: 2, time_pos: 100 })], 'detail.continueOther', 'e2', { n: 2, source: 'hdrezka' }],
    ['finished on another site', [entry({ source: 'hdrezka', id: 'h', episode_id: 'h2', episode_num: 2, time_pos: 1399 })], 'detail.continueOther', 'e3', { n: 3 }],
    ['own episode gone, other site known', [entry({ episode_id: 'gone' }), entry({ source: 'hdrezka', episode_num: 1 })], 'detail.continueOther', 'e1', { n: 1 }],
  ] as const)('%s: %s playing %s', (_, history, label, episode, extra) => {
    const plan = continue_plan([...history], title, episodes(3), 'yummy_anime')
    expect(plan).toMatchObject({ label, episode: { id: episode }, ...extra })
    expect(plan?.missing).toBeUndefined()
  })

  it('offers the other site when this one lacks the episode stopped at', () => {
    const other = entry({ source: 'hdrezka', id: 'h', episode_num: 9 })
    const plan = continue_plan([other], title, episodes(3), 'yummy_anime')
    expect(plan).toMatchObject({ label: 'detail.start', episode: { id: 'e1' }, missing: { n: 9, entry: other } })
  })

  it('a site title finds its own entry by id, and no button shows without episodes', () => {
    const site = { id: 's5', source: 'yummy_anime', title: 'Frieren', description: '', poster: '', meta: {}, episodes: [] }
    expect(continue_plan([entry({ catalog_id: null, time_pos: 90 })], site, episodes(3), 'yummy_anime')).toMatchObject({ label: 'detail.continueAt', time: '1:30' })
    expect(continue_plan([entry({})], title, [], 'yummy_anime')).toBeNull()
  })
})

describe('the episode filter', () => {
  it('typing 1 in a 30-episode title lists 1, then 10 to 19, offering episode 1', () => {
    const result = filter_episodes(episodes(30), '1')
    expect(result.rows.map((e) => e.num)).toEqual([1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19])
    expect(result.exact?.num).toBe(1)
    expect(submitted_episode(result)?.num).toBe(1)
  })

  it.each([
    ['beach', [5], null],
    ['31', [], null],
    ['2', [2, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29], 2],
    ['  ', 'all', null],
  ] as const)('%j keeps %j', (query, nums, exact) => {
    const result = filter_episodes(episodes(30), query)
    if (nums === 'all') expect(result.rows).toHaveLength(30)
    else expect(result.rows.map((e) => e.num)).toEqual(nums)
    expect(result.exact?.num ?? null).toBe(exact)
  })

  it('lists at most 60 rows, and a submit without an exact number plays the first row', () => {
    const many = Array.from({ length: 300 }, (_, i) => ({ id: `x${i}`, title: `Chapter ${i}`, num: i + 1 }))
    expect(filter_episodes(many, 'chapter').rows).toHaveLength(60)
    expect(filter_episodes(many, '1').rows).toHaveLength(60)
    expect(submitted_episode(filter_episodes(many, 'chapter 7'))?.id).toBe('x7')
  })

  it.each([
    [120, 300, '+120 · 120/300'],
    [240, 300, '+60 · 240/300'],
  ])('with %i of %i shown the button reads %s', (shown, total, text) => {
    expect(more_text(shown, total)).toBe(text)
  })

  it.each([
    [0, '0:00'],
    [90, '1:30'],
    [3599.9, '59:59'],
    [3725, '1:02:05'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(format_clock(seconds)).toBe(text)
  })
})
