import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { app_store } from '../src/store/app_store'
import { choose_quality, choose_source, choose_upscaler_options, load_settings, save_settings } from '../src/store/settings'
import { catalog_title, open_title } from '../src/store/views'
import type { AppConfig } from '../src/api/records'
import { fake_server, fresh_page } from './helpers'

let stored: AppConfig

function server() {
  return fake_server({
    'GET /api/settings': () => ({ body: { config: stored } }),
    'POST /api/settings': (call) => {
      stored = { ...(call.body as AppConfig), welcome_seen: stored.welcome_seen }
      return { body: { ok: true } }
    },
    'GET /api/catalog': () => ({ body: { items: [], page: 1, has_next: false } }),
  })
}

beforeEach(() => {
  localStorage.clear()
  stored = {
    extractor: 'anilibria',
    quality: 1080,
    anilib_token: 'secret-token',
    shikimori_token: 'shiki',
    welcome_seen: true,
    discord: { enabled: false, app_id: '1' },
    media: { enabled: true },
    notify: { enabled: true, interval_min: 60 },
    player: { upscaler: { enabled: false, model: 'Quality', gpu_backend: 'Auto', scale: 2, visible_models: ['quality'] } },
  }
  fresh_page()
})

afterEach(() => vi.unstubAllGlobals())

describe('loading the settings', () => {
  it('applies the loaded form to the store', async () => {
    server()
    await load_settings()
    expect(app_store.settingsLoaded).toBe(true)
    expect(app_store.currentSource).toBe('anilibria')
    expect(app_store.quality).toBe(1080)
    expect(app_store.upscalerEnabled).toBe(false)
    expect(app_store.upscalerModel).toBe('quality')
    expect(app_store.upscalerVisible).toEqual(['quality'])
    expect(app_store.settings.anilib_token).toBe('secret-token')
  })

  it('keeps the defaults when the load fails, and warns', async () => {
    fake_server({})
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    await load_settings()
    expect(app_store.settingsLoaded).toBe(false)
    expect(app_store.currentSource).toBe('yummy_anime')
    expect(warn).toHaveBeenCalledWith('[store] loadSettings failed:', expect.anything())
  })
})

describe('saving the settings', () => {
  it('refuses to save before the settings were loaded, so stored tokens survive', async () => {
    const { calls } = server()
    await expect(choose_quality(720)).rejects.toThrow('settings are not loaded yet')
    await expect(save_settings(app_store.settings)).rejects.toThrow()
    expect(calls.filter((c) => c.method === 'POST')).toEqual([])
    expect(stored.anilib_token).toBe('secret-token')
  })

  it('choosing a quality rewrites the whole configuration, keeping the other keys', async () => {
    const { calls } = server()
    await load_settings()
    await choose_quality('720')
    const post = calls.find((c) => c.method === 'POST')
    expect(post?.body).toMatchObject({ extractor: 'anilibria', quality: 720, anilib_token: 'secret-token', shikimori_token: 'shiki' })
    expect(app_store.quality).toBe(720)
    expect(calls.map((c) => `${c.method} ${c.path}`)).toEqual(['GET /api/settings', 'POST /api/settings', 'GET /api/settings'])
  })

  it('choosing upscaler options merges them into the upscaler record', async () => {
    server()
    await load_settings()
    await choose_upscaler_options({ enabled: true })
    expect(stored.player?.upscaler).toEqual({ enabled: true, model: 'Quality', gpu_backend: 'Auto', scale: 2, visible_models: ['quality'] })
    expect(app_store.upscalerEnabled).toBe(true)
  })

  it('a failed save reaches the caller and leaves the store as it was', async () => {
    fake_server({
      'GET /api/settings': () => ({ body: stored }),
      'POST /api/settings': () => ({ status: 500, body: { error: 'save failed', status: 500, detail: 'disk full' } }),
    })
    await load_settings()
    await expect(choose_quality(480)).rejects.toThrow('save failed: disk full')
    expect(app_store.quality).toBe(1080)
  })

  it('choosing another site resets what belongs to the old one and keeps a catalogue title open for matching', async () => {
    server()
    await load_settings()
    open_title(catalog_title({ id: 5, title: 'Cowboy', poster: 'p.jpg' }))
    app_store.currentAnime!.sourceId = 'old-site-id'
    app_store.searchResults = [{ id: '1', title: 'x', meta: {} }]
    await choose_source('hdrezka')
    expect(app_store.currentSource).toBe('hdrezka')
    expect(app_store.searchResults).toEqual([])
    expect(app_store.currentAnime).toMatchObject({ title: 'Cowboy', sourceId: null, preset: null, episodes: [], match: { state: 'idle' } })
    expect(app_store.navDepth).toBe(0)
  })
})
