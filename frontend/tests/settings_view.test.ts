import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import type { AppConfig } from '../src/api/records'
import { app_store } from '../src/store/app_store'
import { load_settings } from '../src/store/settings'
import { set_language } from '../src/i18n'
import SettingsView from '../src/views/SettingsView.vue'
import type { Clock } from '../src/views/logic/anilib_sign_in'
import {
  applied_selection,
  chunk_kb,
  create_settings_view,
  initial_selection,
  model_download_url,
  MODEL_REPOSITORY_URL,
  set_chunk_kb,
  toggle_selection,
  visible_summary,
} from '../src/views/logic/settings_view'
import { BUILTIN_PROFILES } from '../src/api/builtin'
import { fake_server, fresh_page, type Call } from './helpers'

let stored: AppConfig
const paths = (calls: Call[]) => calls.map((c) => `${c.method} ${c.path}`)

function server(extra: Parameters<typeof fake_server>[0] = {}) {
  return fake_server({
    'GET /api/settings': () => ({ body: { config: stored } }),
    'POST /api/settings': (call) => {
      stored = { ...(call.body as AppConfig), welcome_seen: stored.welcome_seen }
      return { body: { ok: true } }
    },
    'GET /api/library': () => ({ body: { entries: [] } }),
    ...extra,
  })
}

/** A clock whose sleeps pass at once and move time on. */
function instant_clock(): Clock & { slept: number } {
  const clock = {
    at: 0,
    slept: 0,
    now: () => clock.at,
    sleep: async (ms: number) => {
      clock.at += ms
      clock.slept++
    },
  }
  return clock
}

beforeEach(() => {
  localStorage.clear()
  set_language('en')
  stored = {
    extractor: 'anilibria',
    quality: 1080,
    anilib_token: 'anilib-secret',
    shikimori_token: 'old-token',
    shikimori_user: 'nick',
    welcome_seen: true,
    chunk_size: 1048576,
    notify: { enabled: true, interval_min: 60 },
    media: { enabled: false },
    player: { upscaler: { enabled: true, model: 'Quality', gpu_backend: 'Auto', scale: 2, visible_models: [] } },
  }
  fresh_page()
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('the settings form', () => {
  it('shows the chunk size in KB rounded down and sets it from KB', () => {
    const view = create_settings_view()
    const form = view.state.form
    form.chunk_size = 1048576
    expect(chunk_kb(form)).toBe(1024)
    form.chunk_size = 1500
    expect(chunk_kb(form)).toBe(1)
    set_chunk_kb(form, '512')
    expect(form.chunk_size).toBe(524288)
  })

  it('refuses to save before the settings were loaded, so stored tokens survive', async () => {
    const { calls } = server()
    const view = create_settings_view()
    await view.save()
    expect(view.state.error).toBe('settings are not loaded yet')
    expect(calls.filter((c) => c.method === 'POST')).toEqual([])
  })

  it('saves the whole form, keeps the tokens, and shows "Saved." for 2 s', async () => {
    vi.useFakeTimers()
    const { calls } = server()
    await load_settings()
    const view = create_settings_view()
    view.state.form.notify.interval_min = 15
    set_chunk_kb(view.state.form, 512)
    await view.save()
    expect(stored).toMatchObject({ anilib_token: 'anilib-secret', shikimori_token: 'old-token', notify: { interval_min: 15 }, chunk_size: 524288 })
    expect(paths(calls)).toEqual(['GET /api/settings', 'POST /api/settings', 'GET /api/settings'])
    expect(view.state.saved).toBe(true)
    await vi.advanceTimersByTimeAsync(1999)
    expect(view.state.saved).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(view.state.saved).toBe(false)
  })

  it('a failed save shows the server text and keeps the edits', async () => {
    server({ 'POST /api/settings': () => ({ status: 500, body: { detail: 'disk full', error: 'save failed', status: 500 } }) })
    await load_settings()
    const view = create_settings_view()
    view.state.form.proxy = 'http://127.0.0.1:8888'
    await view.save()
    expect(view.state.error).toBe('save failed: disk full')
    expect(view.state.form.proxy).toBe('http://127.0.0.1:8888')
    expect(view.state.saving).toBe(false)
  })
})

describe('Shikimori sync', () => {
  it('saves an edited but unsaved token first, then pulls with it and reloads the library', async () => {
    const { calls } = server({
      'POST /api/library/shikimori/import': () => ({ body: { report: { added: 3, invalid: 1, skipped: 0, updated: 2 } } }),
    })
    await load_settings()
    const view = create_settings_view()
    view.state.form.shikimori_token = '  new-token '
    view.state.shikimori.mode = 'replace'
    await view.shikimori('pull')
    expect(paths(calls).slice(1)).toEqual(['POST /api/settings', 'GET /api/settings', 'POST /api/library/shikimori/import', 'GET /api/library'])
    expect(calls[1].body).toMatchObject({ shikimori_token: 'new-token' })
    expect(calls[3].body).toEqual({ mode: 'replace' })
    expect(view.state.shikimori.message).toEqual({ ok: true, text: 'Imported: +3 new, 2 updated, 0 skipped, 1 rejected' })
    expect(view.state.shikimori.busy).toBe(false)
  })

  it('a push shows missing counts as 0', async () => {
    server({ 'POST /api/library/shikimori/export': () => ({ body: { report: { updated: 4 } } }) })
    await load_settings()
    const view = create_settings_view()
    await view.shikimori('push')
    expect(view.state.shikimori.message?.text).toBe('Sent: +0 new, 4 updated, 0 same, 0 failed')
  })

  it.each([
    [502, { error: 'shikimori import failed', detail: 'token and user are not set', status: 502 }, false, 'shikimori import failed: token and user are not set'],
    [501, { error: 'not implemented', status: 501 }, true, null],
  ])('a %i answer: unavailable %s, message %j', async (status, body, unavailable, text) => {
    server({ 'POST /api/library/shikimori/import': () => ({ status, body }) })
    await load_settings()
    const view = create_settings_view()
    await view.shikimori('pull')
    expect(view.state.shikimori.unavailable).toBe(unavailable)
    expect(view.state.shikimori.message?.text ?? null).toBe(text)
  })
})

describe('AniLib sign-in', () => {
  it('waits for the captured token, loads the settings and copies the token into the form', async () => {
    let polls = 0
    stored.anilib_token = null
    const { calls } = server({
      'POST /api/settings/anilib-login': () => ({ body: { ok: true } }),
      'GET /api/settings/anilib-token': () => {
        polls++
        if (polls === 3) stored.anilib_token = 'captured'
        return { body: { set: polls >= 3 } }
      },
    })
    await load_settings()
    const clock = instant_clock()
    const view = create_settings_view(clock)
    view.state.form.proxy = 'unsaved edit'
    const run = view.anilib_login()
    expect(view.state.anilib.busy).toBe(true)
    await run
    expect(polls).toBe(3)
    expect(clock.slept).toBe(3)
    expect(view.state.form.anilib_token).toBe('captured')
    expect(view.state.anilib.message).toBe('')
    expect(view.state.anilib.busy).toBe(false)
    expect(paths(calls).filter((p) => p === 'GET /api/settings')).toHaveLength(2)
  })

  it('gives up after 240 s, leaving the capture hint', async () => {
    let polls = 0
    server({
      'POST /api/settings/anilib-login': () => ({ body: { ok: true } }),
      'GET /api/settings/anilib-token': () => (polls++, { body: { set: false } }),
    })
    await load_settings()
    const view = create_settings_view(instant_clock())
    await view.anilib_login()
    expect(polls).toBe(120)
    expect(view.state.anilib.message).toBe('Sign in in the window that opened; the token is captured automatically and the window closes.')
    expect(view.state.anilib.busy).toBe(false)
  })

  it('a window closed without a token returns the section to its normal state at the next poll', async () => {
    let polls = 0
    const { calls } = server({
      'POST /api/settings/anilib-login': () => ({ body: { ok: true } }),
      'GET /api/settings/anilib-token': () => (polls++, { body: { set: false, window_open: polls < 2 } }),
    })
    await load_settings()
    const view = create_settings_view(instant_clock())
    await view.anilib_login()
    expect(polls).toBe(2)
    expect(view.state.anilib.message).toBe('')
    expect(view.state.anilib.busy).toBe(false)
    expect(calls.find((c) => c.path === '/api/settings/anilib-login')?.body).toEqual({ language: 'en' })
  })

  it('without a desktop shell tells that sign-in needs the desktop app', async () => {
    server({ 'POST /api/settings/anilib-login': () => ({ status: 501, body: { error: 'no native window', ok: false } }) })
    await load_settings()
    const view = create_settings_view(instant_clock())
    await view.anilib_login()
    expect(view.state.anilib.message).toBe('Could not open the login window (desktop app only).')
  })

  it('forgetting the token clears it on the server and in the form', async () => {
    const { calls } = server({
      'POST /api/settings/anilib-logout': () => {
        stored.anilib_token = null
        return { body: { ok: true, was_set: true } }
      },
    })
    await load_settings()
    const view = create_settings_view()
    await view.anilib_logout()
    expect(paths(calls)).toContain('POST /api/settings/anilib-logout')
    expect(view.state.form.anilib_token).toBe('')
    expect(view.state.anilib.message).toBe('Token cleared.')
  })
})

describe('the profiles shown in the player menu', () => {
  const profiles = BUILTIN_PROFILES
  const ids = profiles.map((p) => p.id)

  it('starts from the given profile ids, or all of them', () => {
    expect(initial_selection(profiles, ['quality', 'unknown'])).toEqual(['quality'])
    expect(initial_selection(profiles, [])).toEqual(ids)
    expect(initial_selection(profiles, ['unknown'])).toEqual(ids)
  })

  it('refuses to uncheck the last one, and sends an empty list when all are checked', () => {
    expect(toggle_selection(['balanced'], 'balanced')).toEqual(['balanced'])
    expect(toggle_selection(['balanced', 'quality'], 'balanced')).toEqual(['quality'])
    expect(applied_selection(['quality', 'balanced'], profiles)).toEqual(['balanced', 'quality'])
    expect(applied_selection([...ids].reverse(), profiles)).toEqual([])
  })

  it.each([
    [[], 'all'],
    [['balanced', 'quality'], '2/4'],
    [ids, 'all'],
  ])('visible %j reads %s', (visible, text) => {
    expect(visible_summary(profiles, visible)).toBe(text)
  })

  it.each([
    [{ framegen_engines: [{ id: 'rife', download_url: 'https://models.example/rife' }] }, 'https://models.example/rife'],
    [{ framegen_engines: [{ id: 'rife', download_url: null }, { id: 'other', download_url: 'https://o.example' }] }, 'https://o.example'],
    [{ framegen_engines: [] }, MODEL_REPOSITORY_URL],
    [null, MODEL_REPOSITORY_URL],
  ])('capabilities %j give the model page %s', (caps, url) => {
    expect(model_download_url(caps, 'rife')).toBe(url)
  })
})

describe('the settings view', () => {
  let app: App | null = null
  let root: HTMLElement

  afterEach(() => {
    app?.unmount()
    app = null
    root?.remove()
  })

  async function settle(): Promise<void> {
    for (let i = 0; i < 10; i++) {
      await Promise.resolve()
      await nextTick()
    }
  }

  const q = <T extends HTMLElement = HTMLElement>(id: string) => root.querySelector<T>(`[data-testid="${id}"]`)!

  function type(id: string, value: string): void {
    const input = q<HTMLInputElement>(id)
    input.value = value
    input.dispatchEvent(new Event('input'))
  }

  function choose(id: string, value: string): void {
    const select = q<HTMLSelectElement>(id)
    select.value = value
    select.dispatchEvent(new Event('change'))
  }

  function tick(id: string, checked: boolean): void {
    const box = q<HTMLInputElement>(id)
    box.checked = checked
    box.dispatchEvent(new Event('change'))
  }

  it('saves every section and shows the saved values after the reload, tokens kept', async () => {
    const { calls } = server({
      'GET /api/upscaler/profiles': () => ({ body: { profiles: BUILTIN_PROFILES } }),
      'GET /api/player': () => ({ body: { framegen_engines: [{ id: 'rife', download_url: null }], models_dir: 'C:/models' } }),
    })
    await load_settings()
    root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp(SettingsView)
    app.mount(root)
    await settle()
    expect(q('settings-save').hasAttribute('disabled')).toBe(false)
    expect(q('settings-anilib-state').dataset.set).toBe('1')
    expect(q<HTMLInputElement>('settings-chunk-size').value).toBe('1024')

    choose('settings-extractor', 'hdrezka')
    q('settings-quality-720').click()
    type('settings-proxy', ' http://127.0.0.1:8888 ')
    q('settings-header-add').click()
    await settle()
    type('settings-header-name', 'Referer')
    type('settings-header-value', 'https://x.example')
    tick('settings-discord-enable', true)
    tick('settings-media-enable', true)
    choose('settings-notify-interval', '15')
    type('settings-shikimori-user', 'someone')
    choose('settings-gpu-backend', 'directml')
    tick('settings-native-button', true)
    tick('settings-framegen-enable', true)
    await settle()
    q('settings-framegen-mult-3').click()
    type('settings-timeout', '90')
    type('settings-chunk-size', '256')
    q('settings-save').click()
    await settle()

    expect(calls.filter((c) => c.method === 'POST').map((c) => c.path)).toEqual(['/api/settings'])
    expect(stored).toMatchObject({
      extractor: 'hdrezka',
      quality: 720,
      proxy: 'http://127.0.0.1:8888',
      headers: [['Referer', 'https://x.example']],
      discord: { enabled: true },
      media: { enabled: true },
      notify: { enabled: true, interval_min: 15 },
      anilib_token: 'anilib-secret',
      shikimori_token: 'old-token',
      shikimori_user: 'someone',
      timeout: 90,
      chunk_size: 262144,
      player: { upscaler: { gpu_backend: 'DirectML', model: 'Quality' }, show_native_button: true, framegen: { enabled: true, multiplier: 3 } },
    })
    expect(q('settings-saved').textContent?.trim()).toBe('Saved.')
    expect(app_store.currentSource).toBe('hdrezka')
    expect(q<HTMLSelectElement>('settings-extractor').value).toBe('hdrezka')
    expect(q<HTMLInputElement>('settings-chunk-size').value).toBe('256')
    expect(q('settings-quality-720').getAttribute('aria-pressed')).toBe('true')
    expect(q('settings-models-dir').textContent).toContain('C:/models')
  })

  it('applies the related tab at once, without the save button', async () => {
    server()
    await load_settings()
    root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp(SettingsView)
    app.mount(root)
    await settle()
    q('settings-related-tab-manga').click()
    await settle()
    expect(app_store.defaultRelatedTab).toBe('manga')
    expect(localStorage.getItem('korvel.defaultRelatedTab')).toBe('manga')
    expect(q('settings-related-tab-manga').getAttribute('aria-pressed')).toBe('true')
  })
})
