import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App as VueApp } from 'vue'
import WebPlayer from '../src/views/WebPlayer.vue'
import { app_store } from '../src/store/app_store'
import { apply_form } from '../src/store/settings'
import { config_to_form } from '../src/store/settings_map'
import { remember_dub } from '../src/store/memories'
import { set_language } from '../src/i18n'
import type { Episode, SourceView } from '../src/api/records'
import type { OpenTitle } from '../src/store/types'
import { reset_player_hooks, set_player_hooks } from '../src/media/player_hooks'
import { fake_server, fresh_page, type Call } from './helpers'

const ORIGIN = 'http://127.0.0.1:10300'

let app: VueApp | null = null
let root: HTMLElement

async function settle(): Promise<void> {
  for (let i = 0; i < 12; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

const q = (testid: string) => root.querySelector<HTMLElement>(`[data-testid="${testid}"]`)
const qa = (testid: string) => [...root.querySelectorAll<HTMLElement>(`[data-testid="${testid}"]`)]
const player_video = () => q('player-video') as HTMLVideoElement

const episodes: Episode[] = [
  { id: 'e1', num: 1, title: '' },
  { id: 'e2', num: 2, title: 'The Journey' },
]

const title: OpenTitle = {
  id: 't1',
  source: 'yummy_anime',
  title: 'Frieren',
  description: '',
  poster: '',
  meta: {},
  episodes,
  catalog: { id: 52991 } as OpenTitle['catalog'],
}

function video(id: number, quality: number, type = 'hls', subs: SourceView['videos'][number]['subs'] = []) {
  return { id, quality, type, subs }
}

const SOURCES: SourceView[] = [
  { id: 's1', title: 'AniDub', url: 'https://kodik.example/a', videos: [video(11, 1080), video(12, 720), video(13, 480)] },
  {
    id: 's2',
    title: 'Studio Band',
    url: 'https://aksor.example/b',
    videos: [video(21, 720, 'direct', [{ index: 0, label: 'Russian', lang: 'ru' }, { index: 1, label: 'Signs', lang: '' }])],
  },
]

type Handlers = Parameters<typeof fake_server>[0]

function start(options: { sources?: SourceView[] | (() => { status?: number; body?: unknown }); handlers?: Handlers; mini?: boolean; episode?: Episode } = {}) {
  const sources = options.sources ?? SOURCES
  const server = fake_server({
    'GET /api/episode/e1/sources': typeof sources === 'function' ? sources : { body: { sources, failed: 0 } },
    'GET /api/episode/e2/sources': { body: { sources: SOURCES, failed: 0 } },
    'GET /api/upscaler/profiles': { body: { profiles: [] } },
    ...options.handlers,
  })
  const episode = options.episode ?? episodes[0]
  app_store.playback = { anime: title, episodes, episode }
  if (!options.mini) app_store.currentEpisode = episode
  root = document.createElement('div')
  document.body.appendChild(root)
  app = createApp(WebPlayer, { mini: options.mini ?? false })
  app.mount(root)
  return server
}

/** The stream answered: the element has its duration and metadata. */
function metadata(duration = 1400): void {
  Object.defineProperty(player_video(), 'duration', { value: duration, configurable: true })
  player_video().dispatchEvent(new Event('loadedmetadata'))
}

function time(seconds: number): void {
  player_video().currentTime = seconds
  player_video().dispatchEvent(new Event('timeupdate'))
}

beforeEach(() => {
  localStorage.clear()
  set_language('en')
  fresh_page()
  app_store.upscalerEnabled = false
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  reset_player_hooks()
  app?.unmount()
  app = null
  root?.remove()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('choosing what to play', () => {
  it('plays the remembered dub at the preferred quality through the stream proxy', async () => {
    remember_dub(title, SOURCES[1])
    app_store.quality = 720
    start({ sources: [SOURCES[0], { ...SOURCES[1], videos: [video(22, 1080), video(21, 720)] }] })
    await settle()
    expect(player_video().getAttribute('src')).toBe(`${ORIGIN}/api/stream/21`)
    expect(q('player-badge')?.textContent).toBe('Studio Band · 720p')
    expect(q('player-title')?.textContent).toBe('Frieren - Episode 1')
  })

  it('fails over to the next lower video, and shows the last failure once none is left', async () => {
    app_store.quality = 2060
    start()
    await settle()
    expect(player_video().getAttribute('src')).toBe(`${ORIGIN}/api/stream/11`)
    player_video().dispatchEvent(new Event('error'))
    await settle()
    expect(player_video().getAttribute('src')).toBe(`${ORIGIN}/api/stream/12`)
    expect(q('player-error')).toBeNull()
    // The element was asked to play: it says so before its source fails.
    player_video().dispatchEvent(new Event('play'))
    await settle()
    expect(q('player-play')?.getAttribute('data-state')).toBe('playing')
    player_video().dispatchEvent(new Event('error'))
    await settle()
    player_video().dispatchEvent(new Event('error'))
    await settle()
    expect(player_video().hasAttribute('src')).toBe(false)
    expect(q('player-unloadable')?.textContent).toBe('The stream could not be loaded from the site.')
    expect(q('player-unloadable-hint')?.textContent).toBe('Try another dub or quality, or try again.')
    expect(q('player-no-stream')?.textContent).not.toContain('media error')
    expect(q('player-play')?.getAttribute('data-state')).toBe('paused')

    // Retry starts again from the best video of the dub.
    q('player-retry')!.click()
    await settle()
    expect(player_video().getAttribute('src')).toBe(`${ORIGIN}/api/stream/11`)
    expect(q('player-no-stream')).toBeNull()
  })

  describe('a stream that loads but cannot be decoded here', () => {
    // Every video of the dub loads through the proxy and fails in the element as unsupported.
    async function all_undecodable(native: { available: boolean }) {
      app_store.quality = 2060
      const server = start({
        handlers: {
          'GET /api/stream/11': { status: 206, body: 'x' },
          'GET /api/stream/12': { status: 206, body: 'x' },
          'GET /api/stream/13': { status: 206, body: 'x' },
          'GET /api/player': { body: native },
          'POST /api/player/play': { body: { ok: true } },
          'GET /api/player/state': { body: { running: true, loading: true } },
        },
      })
      await settle()
      for (let i = 0; i < 3; i++) {
        Object.defineProperty(player_video(), 'error', { value: { code: 4, message: '' }, configurable: true })
        player_video().dispatchEvent(new Event('error'))
        await vi.waitFor(() => expect(server.calls.filter((c) => c.path.startsWith('/api/stream/')).length).toBe(i + 1))
        await settle()
      }
      return server
    }

    it('says so in words and offers the native player, its menu button hidden, with the video of the preferred quality', async () => {
      const server = await all_undecodable({ available: true })
      expect(q('player-undecodable')?.textContent).toBe('This stream could not be decoded here: this player has no decoder for its format.')
      expect(q('player-no-stream')?.textContent).not.toContain('No playable stream')
      expect(q('player-unloadable')).toBeNull()
      expect(q('player-retry')).toBeNull()
      q('player-undecodable-native')!.click()
      await settle()
      const play = server.calls.find((c) => c.method === 'POST' && c.path === '/api/player/play')
      expect(play?.body).toMatchObject({ video_id: 11, title: 'Frieren - Episode 1' })
    })

    it('without the native player, suggests another dub', async () => {
      await all_undecodable({ available: false })
      expect(q('player-undecodable')).not.toBeNull()
      expect(q('player-undecodable-native')).toBeNull()
      expect(q('player-undecodable-hint')?.textContent).toBe('Try another dub.')
    })
  })

  it.each([
    ['a dash-only dub', () => ({ body: { sources: [{ id: 's', title: 'D', url: 'https://x.example', videos: [video(1, 1080, 'dash')] }] } }), ''],
    ['no sources', () => ({ body: { sources: [], failed: 2 } }), 'No playable sources found for this episode.'],
    ['a failed request', () => ({ status: 502, body: { error: 'upstream error', detail: '503 for https://x' } }), 'upstream error: 503 for https://x'],
  ])('shows "no playable stream" for %s', async (_, sources, detail) => {
    start({ sources })
    await settle()
    expect(q('player-no-stream')).not.toBeNull()
    expect(q('player-sources-error')?.textContent ?? '').toBe(detail)
    expect(player_video().hasAttribute('src')).toBe(false)
  })

  it('starts from the stored position, and keeps the position when the dub changes', async () => {
    localStorage.setItem('korvel.progress', JSON.stringify({ 'yummy_anime:t1:e1': { time: 600, duration: 1400, at: 1 } }))
    start()
    await settle()
    metadata()
    expect(player_video().currentTime).toBe(600)
    time(700)
    q('player-menu-button')!.click()
    await settle()
    q('menu-row-dub')!.click()
    await settle()
    qa('dub-option')[1].click()
    await settle()
    expect(player_video().getAttribute('src')).toBe(`${ORIGIN}/api/stream/21`)
    metadata()
    expect(player_video().currentTime).toBe(700)
    expect(JSON.parse(localStorage.getItem('korvel.dub') ?? '{}')).toEqual({ 'yummy_anime:t1': 'Studio Band|aksor.example' })
  })
})

describe('the menu\'s hand-offs', () => {
  // The server runs both the mini window and the native player here.
  const HANDOFFS: Handlers = {
    'GET /api/window/pip': { body: { supported: true } },
    'GET /api/player': { body: { available: true } },
  }

  it.each([
    ['a video to hand over', SOURCES, true],
    ['no video at all', [], false],
    ['only videos the page cannot play', [{ ...SOURCES[0], videos: [video(31, 720, 'iframe')] }], false],
  ])('with %s, the mini window and the native player are offered only when there is a video', async (_case, sources, offered) => {
    app_store.settings = { ...app_store.settings, player: { ...app_store.settings.player, show_native_button: true } } as typeof app_store.settings
    start({ sources, handlers: HANDOFFS })
    await settle()
    q('player-menu-button')!.click()
    await settle()
    await settle()
    expect(q('menu-popout') !== null).toBe(offered)
    expect(q('menu-native') !== null).toBe(offered)
  })
})

describe('subtitles', () => {
  function fake_tracks() {
    const tracks = [...player_video().querySelectorAll('track')]
    return tracks.map((element) => {
      const cues: { text: string }[] = []
      const track = { mode: 'disabled', activeCues: cues }
      Object.defineProperty(element, 'track', { value: track, configurable: true })
      return { element, track, cues }
    })
  }

  it('adds the tracks with their addresses and draws the chosen one itself, bottom first', async () => {
    localStorage.setItem('korvel.subs', 'Signs')
    start({ sources: [SOURCES[1]] })
    await settle()
    const [ru, signs] = fake_tracks()
    expect([ru.element.kind, ru.element.label, ru.element.srclang, ru.element.default]).toEqual(['subtitles', 'Russian', 'ru', false])
    expect(ru.element.getAttribute('src')).toBe(`${ORIGIN}/api/stream/21/subs/0`)
    expect(signs.element.getAttribute('src')).toBe(`${ORIGIN}/api/stream/21/subs/1`)
    metadata()
    expect([ru.track.mode, signs.track.mode]).toEqual(['disabled', 'hidden'])
    signs.cues.push({ text: '<i>Sign one</i>' }, { text: 'Sign two' })
    signs.element.dispatchEvent(new Event('cuechange'))
    await settle()
    expect(q('subtitle-bottom')?.textContent).toBe('Sign one')
    expect(q('subtitle-top')?.textContent).toBe('Sign two')

    q('player-menu-button')!.click()
    await settle()
    q('menu-row-subs')!.click()
    await settle()
    const options = qa('subtitle-option')
    expect(options.map((o) => o.dataset.label)).toEqual(['off', 'Russian', 'Signs'])
    options[0].click()
    await settle()
    expect([ru.track.mode, signs.track.mode]).toEqual(['disabled', 'disabled'])
    expect(q('subtitle-bottom')).toBeNull()
    expect(localStorage.getItem('korvel.subs')).toBe('off')
  })

  it('offers no subtitle row for a video without tracks', async () => {
    start()
    await settle()
    q('player-menu-button')!.click()
    await settle()
    expect(q('menu-row-subs')).toBeNull()
    expect(q('menu-row-quality')).not.toBeNull()
  })
})

describe('skip button, progress and the next episode', () => {
  it('offers to skip the opening inside the interval from the skip-times service', async () => {
    const calls: Call[] = []
    start({
      handlers: {
        'GET /v2/skip-times/52991/1': (call) => {
          calls.push(call)
          return { body: { found: true, results: [{ skipType: 'op', interval: { startTime: 80, endTime: 170 } }] } }
        },
      },
    })
    await settle()
    metadata(1420)
    await settle()
    expect(calls.at(-1)?.path).toBe('/v2/skip-times/52991/1?types=op&episodeLength=1420')
    time(79)
    await settle()
    expect(q('skip-button')).toBeNull()
    time(80)
    await settle()
    expect(q('skip-button')?.textContent?.trim()).toBe('Skip opening')
    q('skip-button')!.click()
    expect(player_video().currentTime).toBe(170)
    time(170)
    await settle()
    expect(q('skip-button')).toBeNull()
  })

  it('saves the position on pause at once, and at most every 4 s while playing', async () => {
    start()
    await settle()
    metadata()
    const stored = () => JSON.parse(localStorage.getItem('korvel.progress') ?? '{}')['yummy_anime:t1:e1']?.time
    await player_video().play()
    time(12)
    expect(stored()).toBeUndefined()
    player_video().pause()
    expect(stored()).toBe(12)
  })

  it('counts down to the next episode after the end, and plays it at 0', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    start()
    await settle()
    metadata(1400)
    player_video().dispatchEvent(new Event('ended'))
    await settle()
    expect(q('next-countdown')?.textContent).toContain('Next episode in 5 s — The Journey')
    expect(JSON.parse(localStorage.getItem('korvel.progress') ?? '{}')['yummy_anime:t1:e1'].time).toBe(1400)
    vi.advanceTimersByTime(5000)
    await settle()
    expect(app_store.playback?.episode.id).toBe('e2')
    expect(q('next-countdown')).toBeNull()
  })

  it('pressing Space during the countdown resumes and cancels it; the last episode starts none', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    start()
    await settle()
    metadata()
    // the end pauses the element, then "ended" follows
    player_video().pause()
    player_video().dispatchEvent(new Event('ended'))
    await settle()
    expect(q('next-countdown')).not.toBeNull()
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space', key: ' ' }))
    await settle()
    expect(q('next-countdown')).toBeNull()
    vi.advanceTimersByTime(10_000)
    expect(app_store.playback?.episode.id).toBe('e1')

    app?.unmount()
    root.remove()
    start({ episode: episodes[1] })
    await settle()
    metadata()
    player_video().dispatchEvent(new Event('ended'))
    await settle()
    expect(q('next-countdown')).toBeNull()
  })
})

describe('controls', () => {
  it('seeks with the arrows, leaves keys typed into a text box alone, and mutes with M', async () => {
    start()
    await settle()
    metadata(1400)
    player_video().currentTime = 100
    const key = (code: string, init: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { code, ...init }))
    key('ArrowRight')
    expect(player_video().currentTime).toBe(105)
    key('ArrowLeft', { shiftKey: true })
    expect(player_video().currentTime).toBe(95)
    const input = document.createElement('input')
    document.body.appendChild(input)
    input.focus()
    key('ArrowRight')
    expect(player_video().currentTime).toBe(95)
    input.remove()
    app_store.volume = 0.6
    key('KeyM')
    expect(app_store.volume).toBe(0)
    key('KeyM')
    expect(app_store.volume).toBe(0.6)
    await settle()
    // The speaker is the page's own icon, not an emoji that may have no font.
    expect(q('volume-overlay')?.textContent?.trim()).toBe('60%')
    expect(q('volume-overlay-icon')?.tagName.toLowerCase()).toBe('svg')
    expect(q('volume-overlay-icon')?.getAttribute('data-icon')).toBe('on')
  })

  it('lists the dub\'s qualities and saves the chosen one as the preferred quality', async () => {
    const saved: unknown[] = []
    start({
      handlers: {
        'POST /api/settings': (call) => {
          saved.push(call.body)
          return { body: { ok: true } }
        },
        'GET /api/settings': () => ({ body: { config: { extractor: 'yummy_anime', quality: 480 } } }),
      },
    })
    apply_form(config_to_form({ extractor: 'yummy_anime', quality: 2060 }))
    await settle()
    q('player-menu-button')!.click()
    await settle()
    q('menu-row-quality')!.click()
    await settle()
    const options = qa('quality-option')
    expect(options.map((o) => [o.dataset.quality, o.dataset.chosen])).toEqual([
      ['1080', '1'],
      ['720', '0'],
      ['480', '0'],
    ])
    options[2].click()
    await settle()
    expect((saved[0] as { quality: number }).quality).toBe(480)
    expect(player_video().getAttribute('src')).toBe(`${ORIGIN}/api/stream/13`)
  })

  it('shows a failed menu action at the bottom of the menu', async () => {
    start()
    await settle()
    q('player-menu-button')!.click()
    await settle()
    q('menu-row-upscaler')!.click()
    await settle()
    q('upscaler-toggle')!.click()
    await settle()
    expect(q('menu-error')?.textContent).toBe('settings are not loaded yet')
  })

  it('runs the download block from nothing to progress for this episode', async () => {
    let jobs: unknown[] = []
    const started: unknown[] = []
    start({
      handlers: {
        'POST /api/downloads/start': (call) => {
          started.push(call.body)
          jobs = [{ id: 1, episode_id: 'e1', state: 'downloading', segs_done: 3, segs_total: 12, file_path: '', error: '' }]
          return { body: { ids: [1] } }
        },
        'GET /api/downloads': () => ({ body: { jobs } }),
      },
    })
    app_store.quality = 720
    await settle()
    q('player-menu-button')!.click()
    await settle()
    q('menu-row-dub')!.click()
    await settle()
    q('download-button')!.click()
    await settle()
    expect(started[0]).toMatchObject({ title: 'Frieren', title_id: 't1', episodes: [{ id: 'e1', num: 1, dub: 'AniDub', quality: 720 }] })
    expect(q('download-progress')?.style.width).toBe('25%')
    expect(q('download-progress-text')?.textContent?.trim()).toBe('3/12')
    app_store.downloads = [{ id: 1, episode_id: 'e1', state: 'failed', segs_done: 0, segs_total: 0, file_path: '', error: 'no segments' }]
    await settle()
    expect(q('download-failed')?.textContent).toBe('Download failed: no segments')
    expect(q('download-retry')).not.toBeNull()
  })

  it('hides the bars after 2.8 s in the playing fullscreen player; the mouse brings them back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    start()
    await settle()
    metadata()
    app_store.fullscreen = true
    await settle()
    const bar = () => (q('player-bottom-bar')!.parentElement as HTMLElement).style.display
    vi.advanceTimersByTime(2700)
    await settle()
    expect(bar()).toBe('')
    vi.advanceTimersByTime(200)
    await settle()
    expect(bar()).toBe('none')
    q('web-player')!.dispatchEvent(new MouseEvent('mousemove'))
    await settle()
    expect(bar()).toBe('')
    q('player-menu-button')!.click()
    vi.advanceTimersByTime(5000)
    await settle()
    expect(bar()).toBe('')
  })

  it('turns the wheel over the picture into volume steps', async () => {
    start()
    await settle()
    app_store.volume = 0.5
    q('player-picture')!.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, deltaMode: 0, cancelable: true }))
    expect(app_store.volume).toBe(0.38)
    q('player-picture')!.dispatchEvent(new WheelEvent('wheel', { deltaY: -1, deltaMode: 1, cancelable: true }))
    expect(app_store.volume).toBe(0.43)
    q('player-picture')!.dispatchEvent(new WheelEvent('wheel', { deltaY: 1, deltaMode: 0, cancelable: true }))
    expect(app_store.volume).toBe(0.43)
  })

  it('picks an episode by number in the picker and plays it with Enter', async () => {
    start()
    await settle()
    expect(q('player-episodes-button')?.textContent?.trim()).toBe('1/2')
    q('player-episodes-button')!.click()
    await settle()
    expect(qa('episode-row').map((r) => r.dataset.current)).toEqual(['1', '0'])
    const filter = q('episode-filter') as HTMLInputElement
    expect(document.activeElement).toBe(filter)
    filter.value = '2'
    filter.dispatchEvent(new Event('input'))
    await settle()
    expect(qa('episode-row').map((r) => r.textContent?.trim())).toEqual(['2The Journey'])
    filter.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
    await settle()
    expect(q('episode-picker')).toBeNull()
    expect(app_store.playback?.episode.id).toBe('e2')
  })

  it('shows why the upscaler cannot run and keeps the video on screen', async () => {
    app_store.upscalerEnabled = true
    start()
    await settle()
    expect((q('upscaler-canvas') as HTMLElement).style.display).toBe('none')
    expect(player_video().className).toContain('w-full')
    q('player-menu-button')!.click()
    await settle()
    q('menu-row-upscaler')!.click()
    await settle()
    expect(q('upscaler-error')?.textContent?.trim()).toBe('Upscaler: WebGL2 is not available')
    expect((q('upscaler-toggle') as HTMLInputElement).checked).toBe(true)
  })

  it('in the floating player shows only the minimal overlay and no skip button', async () => {
    start({
      mini: true,
      handlers: { 'GET /v2/skip-times/52991/1': { body: { found: true, results: [{ skipType: 'op', interval: { startTime: 0, endTime: 90 } }] } } },
    })
    await settle()
    metadata()
    time(10)
    await settle()
    expect(q('floating-overlay')).not.toBeNull()
    expect(q('floating-title')?.textContent).toBe('Frieren · 1')
    expect(q('player-bottom-bar')).toBeNull()
    expect(q('skip-button')).toBeNull()
    expect(app_store.playing).toBe(true)
    q('floating-play')!.click()
    await settle()
    expect(app_store.playing).toBe(false)
  })
})

describe('hooks for the hand-offs', () => {
  it('reports media ticks and the unmount, and announces an episode without a video', async () => {
    const hooks = { media_update: vi.fn(), media_clear: vi.fn(), no_video_for_episode: vi.fn(), menu_first_open: vi.fn() }
    set_player_hooks(hooks)
    start()
    await settle()
    metadata()
    time(3)
    expect(hooks.media_update).toHaveBeenLastCalledWith({ time: 3, duration: 1400, paused: false })
    player_video().pause()
    expect(hooks.media_update).toHaveBeenLastCalledWith({ time: 3, duration: 1400, paused: true })
    expect(hooks.no_video_for_episode).not.toHaveBeenCalled()
    q('player-menu-button')!.click()
    q('player-menu-button')!.click()
    q('player-menu-button')!.click()
    expect(hooks.menu_first_open).toHaveBeenCalledTimes(1)
    app?.unmount()
    app = null
    expect(hooks.media_clear).toHaveBeenCalledTimes(1)
    root.remove()
    start({ sources: [{ id: 's', title: 'D', url: 'https://x.example', videos: [video(1, 1080, 'dash')] }] })
    await settle()
    expect(hooks.no_video_for_episode).toHaveBeenCalledTimes(1)
  })

  it('while casting keeps the page video paused and sends play/pause and seeks to the receiver', async () => {
    const hooks = { casting: () => true, cast_toggle_play: vi.fn(), cast_seek: vi.fn() }
    set_player_hooks(hooks)
    start()
    await settle()
    metadata()
    expect(player_video().paused).toBe(true)
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Space' }))
    expect(hooks.cast_toggle_play).toHaveBeenCalledTimes(1)
    expect(player_video().paused).toBe(true)
    app_store.currentTime = 100
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'ArrowRight' }))
    expect(hooks.cast_seek).toHaveBeenCalledWith(105)
    expect(app_store.currentTime).toBe(105)
  })
})
