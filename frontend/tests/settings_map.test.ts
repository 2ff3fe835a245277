import { describe, expect, it } from 'vitest'
import { config_to_form, form_to_config } from '../src/store/settings_map'
import type { AppConfig } from '../src/api/records'

// What the server answers right after a first start.
const DEFAULT_CONFIG: AppConfig = {
  extractor: 'yummy_anime',
  quality: 2060,
  proxy: null,
  headers: [],
  timeout: 60,
  cache_ttl: 43200,
  anilib_token: null,
  shikimori_token: null,
  shikimori_user: null,
  discord: { enabled: false, app_id: '1234567890123456789' },
  media: { enabled: true },
  notify: { enabled: true, interval_min: 240 },
  chunk_size: 1048576,
  welcome_seen: false,
  player: {
    upscaler: null,
    hardware_decode: false,
    audio_device: null,
    video_sync: true,
    show_native_button: false,
    framegen: { enabled: false, engine: 'rife', multiplier: 2 },
  },
}

function with_form(change: (form: ReturnType<typeof config_to_form>) => void) {
  const form = config_to_form(DEFAULT_CONFIG)
  change(form)
  return form_to_config(form)
}

describe('config_to_form', () => {
  it('maps a configuration without an upscaler record to the form defaults and back', () => {
    const form = config_to_form(DEFAULT_CONFIG)
    expect(form.player.upscaler).toEqual({ enabled: true, model: 'balanced', gpu_backend: 'auto', scale: 2, visible_models: [] })
    expect(form_to_config(form).player?.upscaler).toEqual({
      enabled: true,
      model: 'Balanced',
      gpu_backend: 'Auto',
      scale: 2,
      visible_models: [],
    })
  })

  it('maps wire names of models and back ends to form names, unknown ones to the defaults', () => {
    const form = config_to_form({
      player: { upscaler: { enabled: false, model: 'AnimeJaNaiHdV3', gpu_backend: 'DirectML', scale: 4, visible_models: ['quality', 7, 'balanced'] } },
    })
    expect(form.player.upscaler).toEqual({ enabled: false, model: 'animejanai_hd_v3', gpu_backend: 'directml', scale: 4, visible_models: ['quality', 'balanced'] })
    const odd = config_to_form({ player: { upscaler: { enabled: true, model: 'Sharp', gpu_backend: 'auto' } } })
    expect(odd.player.upscaler?.model).toBe('balanced')
    expect(odd.player.upscaler?.gpu_backend).toBe('auto')
  })

  it('fills every field of an empty configuration', () => {
    const form = config_to_form({})
    expect(form).toMatchObject({
      extractor: 'yummy_anime',
      quality: 2060,
      proxy: '',
      headers: [],
      timeout: 60,
      cache_ttl: 43200,
      chunk_size: 1048576,
      welcome_seen: false,
      anilib_token: '',
      discord: { enabled: false, app_id: '' },
      notify: { enabled: false, interval_min: 240 },
      player: { audio_device: '', video_sync: true, framegen: { enabled: false, engine: 'rife', multiplier: 2 } },
    })
  })

  it.each([
    [3, 3],
    [2, 2],
    [4, 2],
    [undefined, 2],
  ])('framegen multiplier %s becomes %s', (multiplier, expected) => {
    expect(config_to_form({ player: { framegen: { multiplier } } }).player.framegen.multiplier).toBe(expected)
  })

  it('turns header pairs into rows and keeps media off when the configuration has it off', () => {
    const form = config_to_form({ headers: [['Referer', 'https://a.example/']], media: { enabled: false } })
    expect(form.headers).toEqual([{ name: 'Referer', value: 'https://a.example/' }])
    expect(form.media.enabled).toBe(false)
    expect(form_to_config(form).media).toEqual({ enabled: false })
  })
})

// Every boolean of the configuration, by its path; welcome_seen is never sent back.
const BOOLEANS: string[][] = [
  ['discord', 'enabled'],
  ['media', 'enabled'],
  ['notify', 'enabled'],
  ['player', 'upscaler', 'enabled'],
  ['player', 'hardware_decode'],
  ['player', 'video_sync'],
  ['player', 'show_native_button'],
  ['player', 'framegen', 'enabled'],
]

function at(record: unknown, path: string[]): unknown {
  return path.reduce<unknown>((value, key) => (value as Record<string, unknown> | undefined)?.[key], record)
}

describe('booleans', () => {
  // Every other boolean true, so that a flag taken from another or defaulted over a false shows.
  function all_true_but(path: string[]): AppConfig {
    const config = structuredClone(DEFAULT_CONFIG)
    config.player!.upscaler = { enabled: true, model: 'Balanced', gpu_backend: 'Auto', scale: 2, visible_models: [] }
    for (const other of BOOLEANS) {
      const parent = at(config, other.slice(0, -1)) as Record<string, unknown>
      parent[other[other.length - 1]] = other !== path
    }
    return config
  }

  it.each(BOOLEANS.map((path) => [path.join('.'), path]))('%s set false stays false in the form and in the save', (_name, path) => {
    const form = config_to_form(all_true_but(path))
    const sent = form_to_config(form)
    for (const other of BOOLEANS) {
      expect(at(form, other), `form ${other.join('.')}`).toBe(other !== path)
      expect(at(sent, other), `sent ${other.join('.')}`).toBe(other !== path)
    }
  })
})

describe('form_to_config', () => {
  it.each([
    [2, 5],
    [5000, 1440],
    ['', 240],
    [0, 240],
    ['abc', 240],
    [15, 15],
    ['60', 60],
  ])('notification interval %s is sent as %s', (interval, expected) => {
    expect(with_form((f) => (f.notify.interval_min = interval)).notify?.interval_min).toBe(expected)
  })

  it('drops header rows with a blank name and trims names', () => {
    const config = with_form((f) => {
      f.headers = [
        { name: '  ', value: 'x' },
        { name: ' X-Token ', value: ' v ' },
        { name: 'Cookie', value: '' },
      ]
    })
    expect(config.headers).toEqual([
      ['X-Token', ' v '],
      ['Cookie', ''],
    ])
  })

  it.each([
    ['   ', null],
    ['', null],
    [' socks5://127.0.0.1:1080 ', 'socks5://127.0.0.1:1080'],
  ])('proxy %j is sent as %j', (proxy, expected) => {
    expect(with_form((f) => (f.proxy = proxy)).proxy).toBe(expected)
  })

  it('trims tokens and the user, sending null for blanks, and leaves welcome_seen out', () => {
    const config = with_form((f) => {
      f.anilib_token = ' tok '
      f.shikimori_token = '   '
      f.shikimori_user = ''
      f.welcome_seen = true
    })
    expect(config.anilib_token).toBe('tok')
    expect(config.shikimori_token).toBeNull()
    expect(config.shikimori_user).toBeNull()
    expect('welcome_seen' in config).toBe(false)
  })

  it('converts numeric fields to numbers and the scale 0 to 2', () => {
    const config = with_form((f) => {
      ;(f as unknown as Record<string, unknown>).quality = '720'
      ;(f as unknown as Record<string, unknown>).timeout = '30'
      f.chunk_size = 512 * 1024
      f.player.upscaler = { enabled: true, model: 'quality', gpu_backend: 'cpu', scale: 0, visible_models: ['quality'] }
    })
    expect(config.quality).toBe(720)
    expect(config.timeout).toBe(30)
    expect(config.chunk_size).toBe(524288)
    expect(config.player?.upscaler).toEqual({ enabled: true, model: 'Quality', gpu_backend: 'Cpu', scale: 2, visible_models: ['quality'] })
  })

  it('sends a form without an upscaler with the default upscaler record', () => {
    const config = with_form((f) => delete f.player.upscaler)
    expect(config.player?.upscaler).toEqual({ enabled: true, model: 'Balanced', gpu_backend: 'Auto', scale: 2, visible_models: [] })
  })

  it('round-trips the first-start configuration except for the upscaler record and welcome_seen', () => {
    const config = form_to_config(config_to_form(DEFAULT_CONFIG))
    const { welcome_seen: _seen, player: sent_player, ...sent } = config
    const { welcome_seen: _w, player: default_player, ...expected } = DEFAULT_CONFIG
    expect(sent).toEqual(expected)
    expect({ ...sent_player, upscaler: null }).toEqual(default_player)
  })
})
