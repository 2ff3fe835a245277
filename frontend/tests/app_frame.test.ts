import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import App from '../src/components/App.vue'
import { app_store, reset_app_store } from '../src/store/app_store'
import { set_language } from '../src/i18n'
import { reset_update_manager } from '../src/frame/update_manager'
import { stop_notifications } from '../src/frame/notifications'
import { fake_server } from './helpers'

let app: VueApp | null = null
let root: HTMLElement

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

function mount(): void {
  root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp(App)
  app.mount(root)
}

const q = (testid: string) => root.querySelector<HTMLElement>(`[data-testid="${testid}"]`)

beforeEach(() => {
  localStorage.clear()
  localStorage.setItem('korvel.tour_done', '1')
  localStorage.setItem('korvel.theme', 'dark')
  set_language('en')
  reset_app_store()
  reset_update_manager()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  app?.unmount()
  app = null
  root?.remove()
  stop_notifications()
  vi.unstubAllGlobals()
})

describe('application frame', () => {
  it('renders whole when every route answers 501', async () => {
    fake_server({})
    mount()
    await settle()
    expect(q('sidebar')).not.toBeNull()
    expect(q('top-title')?.textContent).toBe('Home')
    expect(q('view-catalog-search')).not.toBeNull()
    expect(q('bell-dot')).toBeNull()
    expect(q('app-version')?.textContent).toBe('v0.2.7')
    expect(q('back')?.hasAttribute('disabled')).toBe(true)
  })

  it('shows the unread dot from the inbox and opens the panel, marking it read', async () => {
    const { calls } = fake_server({
      'GET /api/notifications': () => ({ body: { events: [{ id: 1, title: 'Frieren', from: 3, to: 4, at: 1 }], unread: 1 } }),
      'POST /api/notifications/read': () => ({ body: { ok: true } }),
    })
    mount()
    await settle()
    expect(q('bell-dot')).not.toBeNull()
    q('bell')!.click()
    await settle()
    expect(q('notification-panel')?.textContent).toContain('3 → 4 episodes aired')
    expect(q('bell-dot')).toBeNull()
    expect(calls.some((c) => c.method === 'POST' && c.path === '/api/notifications/read')).toBe(true)
    q('notify-event')!.click()
    await settle()
    expect(q('notification-panel')).toBeNull()
    expect(q('view-library')).not.toBeNull()
  })

  it('navigates between views and back, switching language and theme on the way', async () => {
    fake_server({})
    mount()
    await settle()
    q('nav-library')!.click()
    await settle()
    expect(q('top-title')?.textContent).toBe('Library')
    q('lang-ru')!.click()
    await settle()
    expect(q('top-title')?.textContent).toBe('Библиотека')
    expect(localStorage.getItem('korvel.lang')).toBe('ru')
    q('theme-toggle')!.click()
    await settle()
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    expect(localStorage.getItem('korvel.theme')).toBe('light')
    expect(q('back')?.hasAttribute('disabled')).toBe(false)
  })

  it('shows the guided tour on a first start and remembers when it ends', async () => {
    localStorage.removeItem('korvel.tour_done')
    reset_app_store()
    const { calls } = fake_server({})
    mount()
    await settle()
    expect(q('guided-tour')).not.toBeNull()
    q('tour-skip')!.click()
    await settle()
    expect(q('guided-tour')).toBeNull()
    expect(localStorage.getItem('korvel.tour_done')).toBe('1')
    expect(calls.some((c) => c.path === '/api/settings/welcome')).toBe(true)
  })

  it('mounts the player while something plays, floating outside the player view', async () => {
    fake_server({ 'GET /api/episode/e1/sources': () => ({ body: { sources: [], failed: 0 } }) })
    mount()
    await settle()
    const title = { id: 's1', source: 'yummy_anime', title: 'Frieren', description: '', poster: '', meta: {}, episodes: [{ id: 'e1', title: '', num: 1 }] }
    app_store.currentAnime = title
    app_store.currentEpisode = title.episodes[0]
    app_store.playback = { anime: title, episodes: title.episodes, episode: title.episodes[0] }
    await settle()
    expect(q('player-view')).not.toBeNull()
    expect(q('top-bar')).toBeNull()
    const player = q('web-player')
    app_store.currentEpisode = null
    app_store.currentAnime = null
    await settle()
    expect(q('floating-player')).not.toBeNull()
    expect(q('web-player')).toBe(player)
  })
})
