import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { app_store } from '../src/store/app_store'
import {
  add_recent,
  clear_history,
  is_finished,
  record_history,
  remember_dub,
  remember_match,
  remembered_dub_index,
  remembered_match,
  remove_recent,
  resume_position,
  save_progress,
  toggle_recent_pin,
} from '../src/store/memories'
import { normalize_history } from '../src/store/memory_lists'
import { catalog_title, play_episode, open_title } from '../src/store/views'
import type { HistoryEntry, OpenTitle } from '../src/store/types'
import type { SourceView } from '../src/api/records'
import { fresh_page } from './helpers'

const ep = (n: number) => ({ id: `e${n}`, title: '', num: n })

function site_title(id: string, title = `Title ${id}`): OpenTitle {
  return { id, source: 'yummy_anime', title, description: '', poster: `${id}.jpg`, meta: {}, episodes: [ep(1), ep(2), ep(3)] }
}

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers()
  vi.setSystemTime(1_000_000)
  fresh_page()
})

afterEach(() => vi.useRealTimers())

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null')

describe('recent titles', () => {
  it('a sixth title removes the last unpinned one, newest first', () => {
    for (const id of ['a', 'b', 'c', 'd', 'e', 'f']) add_recent(site_title(id))
    expect(app_store.recent.map((e) => e.id)).toEqual(['f', 'e', 'd', 'c', 'b'])
    expect(stored('korvel.recent')).toHaveLength(5)
  })

  it('a pinned title stays first and survives, and pinning another unpins it', () => {
    for (const id of ['a', 'b', 'c']) add_recent(site_title(id))
    toggle_recent_pin(app_store.recent[2])
    expect(app_store.recent.map((e) => [e.id, e.pinned])).toEqual([
      ['a', true],
      ['c', false],
      ['b', false],
    ])
    for (const id of ['d', 'e', 'f', 'g']) add_recent(site_title(id))
    expect(app_store.recent.map((e) => e.id)).toEqual(['a', 'g', 'f', 'e', 'd'])
    toggle_recent_pin(app_store.recent[3])
    expect(app_store.recent.filter((e) => e.pinned).map((e) => e.id)).toEqual(['e'])
    expect(app_store.recent[0].id).toBe('e')
    expect(app_store.recent).toHaveLength(5)
  })

  it('reopening a title moves it up and keeps its pin; the same catalogue id is the same title', () => {
    add_recent(catalog_title({ id: 7, title: 'Mononoke', poster: '' }))
    toggle_recent_pin(app_store.recent[0])
    add_recent(site_title('x'))
    add_recent(catalog_title({ id: 7, title: 'Mononoke (TV)', poster: 'm.jpg' }))
    expect(app_store.recent).toHaveLength(2)
    expect(app_store.recent[0]).toMatchObject({ catalog_id: 7, pinned: true, title: 'Mononoke (TV)' })
    remove_recent(app_store.recent[0])
    expect(app_store.recent.map((e) => e.id)).toEqual(['x'])
  })

  it('titles without ids are the same when their names match ignoring case and blanks', () => {
    add_recent({ ...site_title('ignored'), id: null, source: null, title: ' Kaiba ' })
    app_store.currentSource = ''
    add_recent({ ...site_title('ignored'), id: null, source: null, title: 'kaiba' })
    expect(app_store.recent).toHaveLength(1)
  })
})

describe('watch history and progress', () => {
  it('starting episode 3 after episode 2 of the same title leaves one entry, for episode 3, first', () => {
    open_title(site_title('t2'))
    play_episode(ep(1))
    open_title(site_title('t1'))
    play_episode(ep(2))
    vi.advanceTimersByTime(1000)
    play_episode(ep(3))
    expect(app_store.history.map((e) => [e.id, e.episode_id])).toEqual([
      ['t1', 'e3'],
      ['t2', 'e1'],
    ])
    expect(stored('korvel.history')).toHaveLength(2)
  })

  it('normalises a stored history: newest first, one per title and site, entries without site or id dropped', () => {
    const entry = (over: Partial<HistoryEntry>) => ({ source: 's', id: 'x', catalog_id: null, updated_at: 0, ...over }) as HistoryEntry
    const list = normalize_history([
      entry({ id: 'a', updated_at: 1 }),
      entry({ id: 'b', catalog_id: 5, updated_at: 3 }),
      entry({ id: 'c', catalog_id: 5, updated_at: 2 }),
      entry({ id: 'a', updated_at: 4 }),
      entry({ id: 'a', source: 'other', updated_at: 0 }),
      { title: 'no site' },
      null,
    ])
    expect(list.map((e) => [e.source, e.id, e.updated_at])).toEqual([
      ['s', 'a', 4],
      ['s', 'b', 3],
      ['other', 'a', 0],
    ])
    expect(normalize_history('nonsense')).toEqual([])
  })

  it('keeps at most 100 entries', () => {
    const many = Array.from({ length: 130 }, (_, i) => ({ source: 's', id: `t${i}`, catalog_id: null, updated_at: i }))
    const list = normalize_history(many)
    expect(list).toHaveLength(100)
    expect(list[0].id).toBe('t129')
  })

  it.each([
    [0.5, 1400, false],
    [NaN, 1400, false],
    [1, 1400, true],
  ])('saving time %s of %s stores a record: %s', (time, duration, saved) => {
    const title = site_title('p')
    save_progress({ anime: title, episodes: title.episodes, episode: ep(1) }, time, duration)
    expect(Object.keys(stored('korvel.progress') ?? {})).toHaveLength(saved ? 1 : 0)
  })

  it.each([
    [1375, 1400, true],
    [1369, 1400, false],
    [1375, 0, false],
  ])('time %s of %s is finished: %s', (time, duration, finished) => {
    expect(is_finished(time, duration)).toBe(finished)
  })

  it.each([
    [1375, 1400, 0],
    [4.9, 1400, 0],
    [600, 1400, 600],
    [90, 0, 90],
  ])('an episode left at %s of %s resumes at %s', (time, duration, resume) => {
    const title = site_title('r')
    save_progress({ anime: title, episodes: [], episode: ep(2) }, time, duration)
    expect(resume_position(title, ep(2))).toBe(resume)
    expect(resume_position(title, ep(3))).toBe(0)
  })

  it('records progress under site, title and episode, and into the matching history entry', () => {
    const title = site_title('h')
    open_title(title)
    play_episode(ep(1))
    save_progress({ anime: title, episodes: [], episode: ep(1) }, 42, 1400)
    expect(stored('korvel.progress')['yummy_anime:h:e1']).toEqual({ time: 42, duration: 1400, at: 1_000_000 })
    expect(stored('korvel.history')[0]).toMatchObject({ id: 'h', time_pos: 42, duration: 1400, next_episode_num: 2 })
  })

  it('a history entry names the episode after it, or none for the last', () => {
    const title = site_title('n')
    record_history(ep(3), title, title.episodes)
    expect(app_store.history[0]).toMatchObject({ episode_num: 3, next_episode_num: null })
    record_history(ep(2), title, title.episodes)
    expect(app_store.history[0]).toMatchObject({ episode_num: 2, next_episode_num: 3 })
  })

  it('keeps at most 600 progress records, dropping the oldest', () => {
    const progress: Record<string, unknown> = {}
    for (let i = 0; i < 600; i++) progress[`yummy_anime:t:e${i}`] = { time: 10, duration: 0, at: 5000 + i }
    localStorage.setItem('korvel.progress', JSON.stringify(progress))
    const title = site_title('new')
    save_progress({ anime: title, episodes: [], episode: ep(1) }, 10, 0)
    const kept = stored('korvel.progress')
    expect(Object.keys(kept)).toHaveLength(600)
    expect(kept['yummy_anime:t:e0']).toBeUndefined()
    expect(kept['yummy_anime:new:e1']).toBeDefined()
  })

  it('clear_history empties the list and the key', () => {
    record_history(ep(1), site_title('c'))
    clear_history()
    expect(app_store.history).toEqual([])
    expect(localStorage.getItem('korvel.history')).toBeNull()
  })
})

describe('remembered dub and match', () => {
  const source = (title: string, url: string): SourceView => ({ id: title + url, title, url, videos: [] })

  it('prefers the same dub and host, then the same dub on another host, then the first source', () => {
    const title = site_title('d')
    remember_dub(title, source('AniDub', 'https://host-a.example/embed/1'))
    expect(
      remembered_dub_index(title, [source('Other', 'https://host-a.example/x'), source('AniDub', 'https://host-b.example/y'), source('AniDub', 'https://host-a.example/z')]),
    ).toBe(2)
    expect(remembered_dub_index(title, [source('Other', 'https://host-a.example/x'), source('AniDub', 'https://host-b.example/y')])).toBe(1)
    expect(remembered_dub_index(title, [source('Other', 'https://host-a.example/x'), source('Third', 'not a url')])).toBe(0)
    expect(remembered_dub_index(site_title('unknown'), [source('AniDub', 'https://host-a.example/')])).toBe(0)
  })

  it('keeps at most 300 titles, dropping the first stored', () => {
    for (let i = 0; i < 301; i++) remember_dub(site_title(`t${i}`), source('Dub', 'https://h.example/'))
    remember_dub(site_title('t5'), source('Changed', 'https://h.example/'))
    const dubs = stored('korvel.dub')
    const keys = Object.keys(dubs)
    expect(keys).toHaveLength(300)
    expect(keys[0]).toBe('yummy_anime:t1')
    expect(keys[4]).toBe('yummy_anime:t5')
    expect(dubs['yummy_anime:t5']).toBe('Changed|h.example')
  })

  it('remembers a match per site and catalogue id, and forgets it', () => {
    remember_match(5, 'hdrezka', { id: 'abc', title: 'T' })
    expect(remembered_match(5, 'hdrezka')).toEqual({ id: 'abc', title: 'T' })
    expect(remembered_match(5, 'anilibria')).toBeNull()
    remember_match(5, 'hdrezka', null)
    expect(remembered_match(5, 'hdrezka')).toBeNull()
  })
})
