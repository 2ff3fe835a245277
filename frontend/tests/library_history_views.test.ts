import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App, type Component } from 'vue'
import type { LibraryEntry } from '../src/api/records'
import { app_store } from '../src/store/app_store'
import { load_settings } from '../src/store/settings'
import type { HistoryEntry } from '../src/store/types'
import { set_language } from '../src/i18n'
import LibraryView from '../src/views/LibraryView.vue'
import HistoryView from '../src/views/HistoryView.vue'
import { reset_library_view } from '../src/views/logic/library_view'
import { fake_server, fresh_page } from './helpers'

let app: App | null = null
let root: HTMLElement

const q = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`)
const all = (id: string) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)]

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

async function mount(component: Component): Promise<void> {
  root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp(component)
  app.mount(root)
  await settle()
}

const entry = (id: number, patch: Partial<LibraryEntry>): LibraryEntry => ({
  id,
  title: `Title ${id}`,
  name: `Name ${id}`,
  poster: '',
  poster_full: '',
  kind: 'tv',
  year: 2020,
  score: 0,
  episodes: 12,
  episodes_aired: 0,
  status: null,
  liked: false,
  favorite: false,
  ...patch,
})

const watched = (patch: Partial<HistoryEntry>): HistoryEntry => ({
  source: 'hdrezka',
  id: 'h1',
  catalog_id: 1,
  title: 'Title 1',
  poster: '',
  episode_id: 'e4',
  episode_num: 4,
  episode_title: 'The Return',
  time_pos: 90,
  duration: 0,
  updated_at: Date.UTC(2025, 0, 2),
  ...patch,
})

beforeEach(() => {
  localStorage.clear()
  set_language('en')
  fresh_page()
  reset_library_view()
})

afterEach(() => {
  app?.unmount()
  app = null
  root?.remove()
  vi.unstubAllGlobals()
})

describe('the library view', () => {
  it('filters by tab and text, and a card opens its catalogue title', async () => {
    fake_server({})
    app_store.library = [entry(1, { status: 'watching', liked: true }), entry(2, { status: 'planned', name: 'One Piece' }), entry(3, { favorite: true })]
    app_store.history = [watched({})]
    await mount(LibraryView)
    expect(q('library-tab-count-all')?.textContent).toBe('3')
    expect(q('library-tab-count-liked')?.textContent).toBe('1')
    expect(all('library-card')).toHaveLength(3)
    expect(all('library-card-watch').map((e) => e.textContent)).toEqual(['Episode 4 of 12 · 1:30'])

    q('library-tab-dropped')!.click()
    await settle()
    expect(q('library-empty')?.textContent?.trim()).toBe('No titles in this list.')
    q('library-tab-all')!.click()
    const search = q('library-search') as HTMLInputElement
    search.value = 'one'
    search.dispatchEvent(new Event('input'))
    await settle()
    expect(all('library-card').map((c) => c.dataset.id)).toEqual(['2'])
    all('library-card')[0].click()
    await settle()
    expect(app_store.currentAnime).toMatchObject({ title: 'Title 2', catalog: { id: 2 } })
  })

  it('imports the chosen file in replace mode and can take the same file again', async () => {
    const { calls } = fake_server({
      'POST /api/library/import': () => ({ body: { added: 1, updated: 0, skipped: 0, invalid: 0 } }),
      'GET /api/library': () => ({ body: { entries: [entry(7, { status: 'completed' })] } }),
    })
    await mount(LibraryView)
    expect(q('library-empty')?.textContent).toContain('Nothing here yet.')
    const replace = q('library-import-replace') as HTMLInputElement
    replace.checked = true
    replace.dispatchEvent(new Event('change'))
    const input = q('library-import-file') as HTMLInputElement
    const file = new File([JSON.stringify({ version: 1, entries: [{ id: 7, status: 'completed' }] })], 'korvel-library.json', { type: 'application/json' })
    for (let i = 0; i < 2; i++) {
      Object.defineProperty(input, 'files', { value: [file], configurable: true })
      input.dispatchEvent(new Event('change'))
      await settle()
    }
    const posts = calls.filter((c) => c.method === 'POST')
    expect(posts).toHaveLength(2)
    expect(posts[0].body).toEqual({ version: 1, entries: [{ id: 7, status: 'completed' }], mode: 'replace' })
    expect(input.value).toBe('')
    expect(q('library-message')?.textContent?.trim()).toBe('Imported: 1 new, 0 updated, 0 unchanged, 0 skipped.')
    expect(q('library-message')?.dataset.ok).toBe('1')
    expect(all('library-card').map((c) => c.dataset.id)).toEqual(['7'])
  })
})

describe('the history view', () => {
  it('lists entries with their time, opens one on its own site and clears them', async () => {
    const { calls } = fake_server({
      'GET /api/settings': () => ({ body: { extractor: 'yummy_anime' } }),
      'POST /api/settings': () => ({ body: { ok: true } }),
    })
    await load_settings()
    app_store.history = [watched({}), watched({ source: 'yummy_anime', id: 'y2', catalog_id: null, title: 'Other', time_pos: 3, episode_title: '' })]
    localStorage.setItem('korvel.history', JSON.stringify(app_store.history))
    await mount(HistoryView)
    expect(all('history-episode').map((e) => e.textContent)).toEqual(['Episode 4 · The Return', 'Episode 4'])
    expect(all('history-time-text').map((e) => e.textContent)).toEqual(['1:30'])
    expect(q('history-bar')).toBeNull()

    all('history-row')[0].click()
    await settle()
    expect(calls.find((c) => c.method === 'POST')?.body).toMatchObject({ extractor: 'hdrezka' })
    expect(app_store.currentAnime).toMatchObject({ catalog: { id: 1 }, preset: { source: 'hdrezka', id: 'h1', title: 'Title 1' } })

    q('history-clear')!.click()
    await settle()
    expect(q('history-empty')?.textContent?.trim()).toBe('Nothing watched yet.')
    expect(localStorage.getItem('korvel.history')).toBeNull()
  })
})
