import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import type { AppConfig, LibraryEntry } from '../src/api/records'
import { app_store } from '../src/store/app_store'
import { load_settings } from '../src/store/settings'
import { catalog_title, open_title } from '../src/store/views'
import { set_language } from '../src/i18n'
import AnimePage from '../src/views/AnimePage.vue'
import { forget_related_memory } from '../src/views/logic/related'
import { reset_title_page } from '../src/views/logic/title_page'
import { fake_server, fresh_page, type Call } from './helpers'

const episodes = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i + 1}`, title: '', num: i + 1 }))

let app: App | null = null
let root: HTMLElement
let stored: AppConfig
let calls: Call[]

const q = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`)
const all = (id: string) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)]

async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

beforeEach(async () => {
  localStorage.clear()
  set_language('en')
  fresh_page()
  forget_related_memory()
  reset_title_page(null)
  stored = { extractor: 'yummy_anime', anilib_token: 'keep-me', quality: 1080 }
  calls = fake_server({
    'GET /api/settings': () => ({ body: stored }),
    'POST /api/settings': (call) => ((stored = call.body as AppConfig), { body: { ok: true } }),
    'GET /api/catalog/5': () => ({
      body: { id: 5, title: 'Frieren', name: 'Sousou no Frieren', status: 'released', kind: 'tv', score: 9.1, episodes: 28, episodes_aired: 28, year: 2023, description: 'An elf mage', genres: [], studios: ['Madhouse'], duration: 24 },
    }),
    'GET /api/catalog/5/match': (call) =>
      call.path.endsWith('source=yummy_anime')
        ? { body: { source: 'yummy_anime', best: { id: 'y5', title: 'Frieren Y', score: 0.95 }, candidates: [] } }
        : { body: { source: 'hdrezka', best: null, candidates: [{ id: 'h5', title: 'Frieren H', score: 0.6, year: 2023 }] } },
    'GET /api/anime/y5': () => ({ body: { id: 'y5', title: 'Frieren Y', episodes: episodes('y', 15) } }),
    'GET /api/catalog/5/related': () => ({
      body: [{ relation: 'Sequel', relation_russian: 'Продолжение', entry_type: 'anime', url: 'https://c.example/6', item: { id: 6, title: 'Frieren 2', kind: 'tv' } }],
    }),
    'PUT /api/library/5': (call) => {
      const entry = call.body as LibraryEntry
      return { body: { entry: entry.status || entry.liked || entry.favorite ? { ...entry, updated_at: 1 } : null } }
    },
  }).calls
  await load_settings()
  open_title(catalog_title({ id: 5, title: 'Frieren', name: 'Sousou no Frieren', poster: 'p.jpg', status: 'released', episodes: 28, episodes_aired: 28 }))
  root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp(AnimePage)
  app.mount(root)
  await settle()
})

afterEach(() => {
  app?.unmount()
  app = null
  root.remove()
  vi.unstubAllGlobals()
})

describe('the title page', () => {
  it('shows the details, the match and the episodes, and an episode row starts playback', async () => {
    expect(q('title-name')?.textContent).toBe('Frieren')
    expect(q('title-alt-name')?.textContent).toBe('Sousou no Frieren')
    expect(q('title-description')?.textContent?.trim()).toBe('An elf mage')
    expect(q('title-duration')?.textContent).toBe('24 min')
    expect(q('match-panel')?.dataset.state).toBe('found')
    expect(q('match-chosen')?.textContent).toBe('Frieren Y')
    expect(all('episode-row')).toHaveLength(15)
    expect(q('episode-filter')).not.toBeNull()
    expect(q('continue-button')?.textContent?.trim()).toBe('Start watching')
    expect(all('related-card').map((c) => c.dataset.id)).toEqual(['6'])
    expect(q('related-heading')?.textContent).toBe('Related (1)')

    all('episode-row')[2].click()
    await settle()
    expect(app_store.currentEpisode?.id).toBe('y3')
    expect(app_store.playback).toMatchObject({ anime: { sourceId: 'y5' }, episode: { id: 'y3' } })
    expect(app_store.history[0]).toMatchObject({ source: 'yummy_anime', id: 'y5', catalog_id: 5, episode_num: 3 })
    expect(calls.filter((c) => c.path.startsWith('/api/catalog/5/match'))).toHaveLength(1)
  })

  it('marks the title in the library and clears the mark on a second press', async () => {
    q('library-status-watching')!.click()
    await settle()
    const put = calls.find((c) => c.method === 'PUT')
    expect(put?.body).toMatchObject({ id: 5, title: 'Frieren', name: 'Sousou no Frieren', kind: 'tv', year: 2023, status: 'watching', liked: false })
    expect(q('library-status-watching')?.getAttribute('aria-pressed')).toBe('true')
    expect(q('library-status-watching')?.getAttribute('title')).toBe('Remove from list')
    q('library-status-watching')!.click()
    await settle()
    expect(calls.filter((c) => c.method === 'PUT').at(-1)?.body).toMatchObject({ status: null })
    expect(app_store.library).toEqual([])
    expect(q('library-status-watching')?.getAttribute('aria-pressed')).toBe('false')
  })

  it('a server without the library routes shows the marks as unavailable, not as failed', async () => {
    fake_server({})
    q('library-liked')!.click()
    await settle()
    expect(q('library-unavailable')?.textContent?.trim()).toBe('Not available in this version.')
    expect(q('library-error')).toBeNull()
    expect(q('library-favorite')?.hasAttribute('disabled')).toBe(true)
  })

  it('switching the site saves the configuration, keeps the tokens and matches on the new site', async () => {
    all('site-button').find((b) => b.dataset.site === 'hdrezka')!.click()
    await settle()
    expect(stored).toMatchObject({ extractor: 'hdrezka', anilib_token: 'keep-me' })
    expect(app_store.currentSource).toBe('hdrezka')
    expect(calls.some((c) => c.path === '/api/catalog/5/match?source=hdrezka')).toBe(true)
    expect(q('match-panel')?.dataset.state).toBe('unsure')
    expect(all('match-candidate').map((c) => c.dataset.id)).toEqual(['h5'])
    expect(q('site-button')?.parentElement?.querySelector('[aria-pressed="true"]')?.textContent?.trim()).toBe('hdrezka')
    expect(q('episodes')).toBeNull()
  })

  it('the episode filter offers the exact number and plays it on submit', async () => {
    const filter = q('episode-filter') as HTMLInputElement
    filter.value = '1'
    filter.dispatchEvent(new Event('input'))
    await settle()
    expect(all('episode-row').map((r) => r.dataset.num)).toEqual(['1', '10', '11', '12', '13', '14', '15'])
    expect(q('episode-open-exact')?.textContent?.trim()).toBe('Open episode 1')
    filter.form!.dispatchEvent(new Event('submit'))
    await settle()
    expect(app_store.currentEpisode?.id).toBe('y1')
  })
})
