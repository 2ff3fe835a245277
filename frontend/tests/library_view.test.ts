import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { LibraryEntry } from '../src/api/records'
import { app_store } from '../src/store/app_store'
import type { HistoryEntry } from '../src/store/types'
import { set_language } from '../src/i18n'
import {
  entry_title,
  export_file_name,
  export_library,
  history_time_line,
  import_library,
  library_list,
  library_view,
  reset_library_view,
  tab_counts,
  watch_line,
} from '../src/views/logic/library_view'
import { fake_server, fresh_page } from './helpers'

const entry = (id: number, patch: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  title: `Title ${id}`,
  name: `Name ${id}`,
  poster: '',
  poster_full: '',
  kind: 'tv',
  year: 2020,
  score: 7.5,
  episodes: 12,
  episodes_aired: 0,
  status: null,
  liked: false,
  favorite: false,
  ...patch,
})

const watched = (patch: Partial<HistoryEntry>): HistoryEntry => ({
  source: 'yummy_anime',
  id: 's',
  catalog_id: 1,
  title: 'T',
  poster: '',
  episode_id: 'e3',
  episode_num: 3,
  episode_title: '',
  time_pos: 0,
  duration: 0,
  updated_at: 1,
  ...patch,
})

beforeEach(() => {
  localStorage.clear()
  set_language('en')
  fresh_page()
  reset_library_view()
})

afterEach(() => vi.unstubAllGlobals())

describe('library tabs and search', () => {
  const entries = [
    entry(1, { status: 'watching', liked: true }),
    entry(2, { status: 'planned', favorite: true }),
    entry(3, { status: null, liked: true, favorite: true }),
    entry(4, { status: 'completed', title: 'Ван-Пис', name: 'One Piece' }),
  ]

  it('counts every tab on its own: an entry belongs to all, its status and its marks', () => {
    expect(tab_counts(entries)).toEqual({ all: 4, watching: 1, planned: 1, completed: 1, dropped: 0, liked: 2, favorite: 2 })
    expect(library_list(entries, 'liked', '').map((e) => e.id)).toEqual([1, 3])
    expect(library_list(entries, 'watching', '').map((e) => e.id)).toEqual([1])
  })

  it.each([
    ['one', [4]],
    ['  ВАН ', [4]],
    ['title', [1, 2, 3]],
    ['name 2', [2]],
    ['nothing', []],
  ])('the search %j finds %j in the title or the name', (search, ids) => {
    expect(library_list(entries, 'all', search).map((e) => e.id)).toEqual(ids)
  })

  it.each([
    [{ episodes_aired: 8 }, { time_pos: 90, duration: 1400 }, 'Episode 3 of 8 · 1:30 / 23:20'],
    [{ episodes_aired: 0, episodes: 12 }, { time_pos: 90 }, 'Episode 3 of 12 · 1:30'],
    [{ episodes_aired: 0, episodes: 0 }, { time_pos: 4 }, 'Episode 3'],
  ])('an entry %o watched %o shows %j', (patch, history, line) => {
    expect(watch_line(entry(1, patch), [watched(history)])).toBe(line)
  })

  it('shows no watch line without a history entry of that catalogue id', () => {
    expect(watch_line(entry(2), [watched({})])).toBe('')
  })

  it('a card opens the catalogue title built from the entry', () => {
    expect(entry_title(entry(9, { status: 'dropped', episodes_aired: 4 }))).toMatchObject({
      id: null,
      title: 'Title 9',
      catalog: { id: 9, name: 'Name 9', episodes: 12, episodes_aired: 4, status: null },
      match: { state: 'idle' },
    })
  })
})

describe('export and import', () => {
  it('names the export by the UTC date and writes the answer indented by two blanks', async () => {
    expect(export_file_name(new Date('2025-03-09T23:30:00-05:00'))).toBe('korvel-library-2025-03-10.json')
    const document_ = { version: 1, exported_at: 5, entries: [{ id: 1 }] }
    fake_server({ 'GET /api/library/export': () => ({ body: document_ }) })
    const blobs: Blob[] = []
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: (b: Blob) => (blobs.push(b), 'blob:x'), revokeObjectURL: () => {} }))
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    await export_library(() => new Date('2025-01-02T03:04:05Z'))
    expect(click).toHaveBeenCalledOnce()
    expect(blobs[0].type).toBe('application/json')
    expect(await blobs[0].text()).toBe(JSON.stringify(document_, null, 2))
    expect(library_view.message).toBeNull()
  })

  it('imports with the mode of the check box, reloads the library and reports the counts', async () => {
    const { calls } = fake_server({
      'POST /api/library/import': () => ({ body: { added: 0, updated: 0, skipped: 0, invalid: 0 } }),
      'GET /api/library': () => ({ body: { entries: [] } }),
    })
    app_store.library = [entry(1)]
    await import_library(JSON.stringify({ entries: [] }), true)
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual(['POST /api/library/import', 'GET /api/library'])
    expect(calls[0].body).toEqual({ entries: [], mode: 'replace' })
    expect(app_store.library).toEqual([])
    expect(library_view.message).toEqual({ ok: true, text: 'Imported: 0 new, 0 updated, 0 unchanged, 0 skipped.' })
  })

  it.each([
    [JSON.stringify({ items: [] }), 'Could not import: entries[] not found'],
    [JSON.stringify([{ entries: [] }]), 'Could not import: entries[] not found'],
    [JSON.stringify({ entries: {} }), 'Could not import: entries[] not found'],
  ])('a file %s fails before any request', async (text, message) => {
    const { calls } = fake_server({})
    await import_library(text, false)
    expect(calls).toEqual([])
    expect(library_view.message).toEqual({ ok: false, text: message })
  })

  it('a file that is not JSON shows the parser message inside the failure text', async () => {
    fake_server({})
    await import_library('{not json', false)
    expect(library_view.message?.ok).toBe(false)
    expect(library_view.message?.text).toMatch(/^Could not import: .+/)
    expect(library_view.message?.text).not.toContain('entries[]')
  })

  it('a server without the import route disables the control instead of failing loudly', async () => {
    fake_server({})
    await import_library(JSON.stringify({ entries: [] }), false)
    expect(library_view.unavailable.import).toBe(true)
    expect(library_view.message).toBeNull()
  })
})

describe('history rows', () => {
  it.each([
    [{ time_pos: 3, duration: 1400 }, null],
    [{ time_pos: 90, duration: 0 }, { bar: null, text: '1:30' }],
    [{ time_pos: 700, duration: 1400 }, { bar: 50, text: '11:40 / 23:20' }],
    [{ time_pos: 1500, duration: 1400 }, { bar: 100, text: '25:00 / 23:20' }],
  ])('stopped at %o shows %o', (patch, line) => {
    expect(history_time_line(watched(patch))).toEqual(line)
  })
})
