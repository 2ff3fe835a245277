import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { app_store } from '../src/store/app_store'
import { clear_inbox, mark_inbox_read, refresh_downloads, start_episode_download, upsert_library_entry } from '../src/store/server_lists'
import { start_notifications, stop_notifications } from '../src/frame/notifications'
import { apply_form } from '../src/store/settings'
import { config_to_form } from '../src/store/settings_map'
import { open_mini_window, return_from_mini_window, close_mini_window } from '../src/bridges/mini_window'
import { catalog_title, open_title, play_episode } from '../src/store/views'
import { set_language } from '../src/i18n'
import type { CatalogItem } from '../src/api/records'
import { fake_server, fresh_page } from './helpers'

const item: CatalogItem = {
  id: 21,
  name: 'One Piece',
  russian: 'Ван-Пис',
  title: 'Ван-Пис',
  poster: 'p.jpg',
  poster_full: 'pf.jpg',
  kind: 'tv',
  score: 8.7,
  status: 'ongoing',
  episodes: 0,
  episodes_aired: 1100,
  year: 1999,
}

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers()
  vi.setSystemTime(1_000_000)
  fresh_page()
  set_language('en')
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  stop_notifications()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('library', () => {
  it('builds the whole entry from the item, keeps the stored marks, and puts the answer first', async () => {
    app_store.library = [
      { ...item, id: 3, status: null, liked: false, favorite: false },
      { ...item, status: 'watching', liked: true, favorite: false },
    ]
    const { calls } = fake_server({ 'PUT /api/library/21': (call) => ({ body: { entry: { ...(call.body as object), updated_at: 5 } } }) })
    await upsert_library_entry(item, { favorite: true })
    expect(calls[0].body).toEqual({
      id: 21,
      title: 'Ван-Пис',
      name: 'One Piece',
      poster: 'p.jpg',
      poster_full: 'pf.jpg',
      kind: 'tv',
      year: 1999,
      score: 8.7,
      episodes: 0,
      episodes_aired: 1100,
      status: 'watching',
      liked: true,
      favorite: true,
    })
    expect(app_store.library.map((e) => e.id)).toEqual([21, 3])
    expect(app_store.library[0].updated_at).toBe(5)
  })

  it('drops the title locally when the answer has no entry, and passes failures on', async () => {
    app_store.library = [{ ...item, status: 'planned', liked: false, favorite: false }]
    fake_server({ 'PUT /api/library/21': () => ({ body: {} }) })
    await upsert_library_entry(item, { status: null })
    expect(app_store.library).toEqual([])
    fake_server({ 'PUT /api/library/21': () => ({ status: 400, body: { error: 'missing title id', status: 400 } }) })
    await expect(upsert_library_entry(item, {})).rejects.toThrow('HTTP 400: missing title id')
  })
})

describe('notification inbox', () => {
  it('marks read and clears locally at once, ignoring failures', async () => {
    const { calls } = fake_server({})
    app_store.inbox = { events: [{ id: 1, title: 'T', from: 1, to: 2, at: 0 }], unread: 2 }
    const marking = mark_inbox_read()
    expect(app_store.inbox.unread).toBe(0)
    await marking
    await mark_inbox_read()
    expect(calls.filter((c) => c.path === '/api/notifications/read')).toHaveLength(1)
    await clear_inbox()
    expect(app_store.inbox).toEqual({ events: [], unread: 0 })
  })

  it('with notifications disabled loads the inbox at start and on settings loads, never by timer', async () => {
    const { calls } = fake_server({ 'GET /api/notifications': () => ({ body: { events: [], unread: 0 } }) })
    start_notifications()
    apply_form(config_to_form({ notify: { enabled: false } }))
    await nextTick()
    await vi.advanceTimersByTimeAsync(5 * 60_000)
    expect(calls.filter((c) => c.path === '/api/notifications')).toHaveLength(2)
  })

  it('polls every minute while enabled, and stops when switched off', async () => {
    const { calls } = fake_server({ 'GET /api/notifications': () => ({ body: { events: [], unread: 4 } }) })
    const inbox_calls = () => calls.filter((c) => c.path === '/api/notifications').length
    start_notifications()
    apply_form(config_to_form({ notify: { enabled: true } }))
    await nextTick()
    await vi.advanceTimersByTimeAsync(0)
    expect(inbox_calls()).toBe(2)
    await vi.advanceTimersByTimeAsync(120_000)
    expect(inbox_calls()).toBe(4)
    expect(app_store.inbox.unread).toBe(4)
    apply_form(config_to_form({ notify: { enabled: false } }))
    await nextTick()
    await vi.advanceTimersByTimeAsync(180_000)
    expect(inbox_calls()).toBe(5)
  })
})

describe('downloads', () => {
  it('fails before any request without a title or an episode', async () => {
    const { calls } = fake_server({})
    await expect(start_episode_download({ id: 'e1', title: '', num: 1 }, null, 720)).rejects.toThrow('No episodes to download.')
    expect(calls).toEqual([])
  })

  it('sends the episode once and polls the list each second until every record is finished', async () => {
    const states = [['queued'], ['downloading'], ['done']]
    const { calls } = fake_server({
      'POST /api/downloads/start': () => ({ body: { ids: [1] } }),
      'GET /api/downloads': () => ({ body: { jobs: (states.shift() ?? ['done']).map((state) => ({ id: 1, episode_id: 'e1', state })) } }),
    })
    app_store.currentSource = 'anilibria'
    open_title(catalog_title(item))
    app_store.currentAnime!.sourceId = '9000'
    await start_episode_download({ id: 'e1', title: '', num: 0 }, { id: 's', title: 'AniLibria', url: '', videos: [] }, 1080)
    expect(calls[0].body).toEqual({
      source: 'anilibria',
      title_id: '9000',
      title: 'Ван-Пис',
      poster: 'pf.jpg',
      season: 1,
      episodes: [{ id: 'e1', num: 1, dub: 'AniLibria', quality: 1080 }],
    })
    await vi.advanceTimersByTimeAsync(5000)
    expect(calls.filter((c) => c.path === '/api/downloads')).toHaveLength(3)
    expect(app_store.downloads[0].state).toBe('done')
  })

  it('a failed refresh keeps polling while a known record is unfinished, and stops once all are done', async () => {
    const first = fake_server({})
    app_store.downloads = [{ id: 1, episode_id: 'e1', state: 'downloading', segs_done: 1, segs_total: 9, file_path: '', error: '' }]
    await refresh_downloads()
    await vi.advanceTimersByTimeAsync(2000)
    expect(first.calls).toHaveLength(3)
    const second = fake_server({ 'GET /api/downloads': () => ({ body: { jobs: [{ id: 1, episode_id: 'e1', state: 'failed' }] } }) })
    await vi.advanceTimersByTimeAsync(5000)
    expect(second.calls).toHaveLength(1)
  })
})

describe('mini window', () => {
  function playing(): void {
    const title = { id: 's1', source: 'yummy_anime', title: 'Frieren', description: '', poster: '', meta: {}, episodes: [{ id: 'e1', title: '', num: 1 }] }
    open_title(title)
    play_episode(title.episodes[0])
  }

  it('takes playback away, follows its position, and gives it back on return at that position', async () => {
    let time = 100
    const { calls } = fake_server({
      'POST /api/window/pip': () => ({ body: { ok: true } }),
      'GET /api/window/pip/state': () => ({ body: { open: true, time, duration: 1400 } }),
      'POST /api/window/pip/close': () => ({ body: { ok: true } }),
    })
    playing()
    await open_mini_window({ video_id: 7, type: 'hls', title: 'Frieren - Episode 1', start: 12 })
    expect(app_store.pip).toEqual({ active: true, time: 12, title: 'Frieren - Episode 1' })
    expect(app_store.playback).toBeNull()
    await vi.advanceTimersByTimeAsync(900)
    expect(app_store.pip.time).toBe(100)
    time = 300
    await return_from_mini_window()
    expect(calls.some((c) => c.path === '/api/window/pip/close')).toBe(true)
    expect(app_store.pip.active).toBe(false)
    expect(app_store.resumeAt).toBe(300)
    expect(app_store.playback?.episode.id).toBe('e1')
    expect(app_store.currentEpisode?.id).toBe('e1')
  })

  it('closing ends playback in both windows', async () => {
    fake_server({ 'POST /api/window/pip': () => ({ body: { ok: true } }), 'POST /api/window/pip/close': () => ({ body: { ok: true } }) })
    playing()
    await open_mini_window({ video_id: 7, type: 'hls', title: 'x', start: 0 })
    await close_mini_window()
    expect(app_store.pip.active).toBe(false)
    expect(app_store.playback).toBeNull()
  })
})
