import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { native_play_body, native_player, poll_native_player, stop_native_poll, type NativePollTimers } from '../src/bridges/native_player'
import { dispatch_media_command, install_media_handlers, install_media_session_bridge, media_session_clear, media_session_update } from '../src/bridges/media_session'
import { mini_key_action, mini_progress, mini_start } from '../src/views/logic/mini_window_app'
import { app_store } from '../src/store/app_store'
import { resume_position } from '../src/store/memories'
import type { OpenTitle, PlaybackContext } from '../src/store/types'
import { fake_server, fresh_page } from './helpers'

const ep = (n: number) => ({ id: `e${n}`, title: '', num: n })
const title: OpenTitle = { id: 't', source: 'yummy_anime', title: 'Steel', description: '', poster: 'p.jpg', meta: {}, episodes: [ep(1), ep(2)] }
const context: PlaybackContext = { anime: title, episodes: title.episodes, episode: ep(2) }

// Ticks run when the test says so.
function manual_timers(): NativePollTimers & { tick(): Promise<void>; running: boolean } {
  let fn: (() => void) | null = null
  return {
    every: (_ms, tick) => (fn = tick),
    cancel: () => (fn = null),
    get running() {
      return fn !== null
    },
    async tick() {
      fn?.()
      await new Promise((r) => setTimeout(r, 0))
    },
  }
}

beforeEach(() => {
  fresh_page()
  app_store.currentSource = 'yummy_anime'
})
afterEach(() => {
  stop_native_poll()
  vi.unstubAllGlobals()
})

describe('native player hand-off', () => {
  it('builds the launch from the page', () => {
    app_store.upscalerEnabled = false
    app_store.volume = 0.4
    expect(native_play_body({ video_id: 7, start: 83.4, skip: { start: 85, end: 175.5 }, sub: 1 }, context, 1)).toEqual({
      video_id: 7,
      title: 'Steel - Episode 2',
      start: 83.4,
      profile: 'off',
      mode: 'normal',
      volume: 0.4,
      skip_start: 85,
      skip_end: 175.5,
      episode_index: 1,
      episode_count: 2,
      sub: 1,
    })
    app_store.upscalerEnabled = true
    app_store.upscalerModel = 'quality'
    app_store.fullscreen = true
    const bare = native_play_body({ video_id: 3, start: 0, skip: null, sub: null }, null, -1)
    expect(bare).toEqual({ video_id: 3, title: '', start: 0, profile: 'quality', mode: 'fullscreen', volume: app_store.volume })
  })

  it('waits through loading, follows the player and takes the position back at its end', async () => {
    const states = [
      { running: true, loading: true, time_pos: 600, duration: 0 },
      { running: true, loading: false, time_pos: 300, duration: 1440 },
      { running: false, time_pos: 600, duration: 1440, error: null },
    ]
    const seen: unknown[] = []
    const timers = manual_timers()
    let next = 0
    let fail_once = true
    poll_native_player(context, (s) => seen.push(s), async () => {
      if (fail_once && next === 1) {
        fail_once = false
        throw new Error('offline')
      }
      return states[next++]
    }, timers)
    expect(native_player.phase).toBe('starting')
    await timers.tick()
    expect(native_player.phase).toBe('starting')  // loading is not an end
    expect(resume_position(title, ep(2))).toBe(0)  // nor a position worth saving
    await timers.tick()  // the failed poll changes nothing
    expect(seen).toHaveLength(1)
    await timers.tick()
    expect(native_player.phase).toBe('playing')
    expect(resume_position(title, ep(2))).toBe(300)
    await timers.tick()
    expect(native_player.phase).toBe('idle')
    expect(timers.running).toBe(false)
    expect(app_store.resumeAt).toBe(600)
    expect(resume_position(title, ep(2))).toBe(600)
    expect(seen).toHaveLength(3)
  })
})

describe('media session bridge', () => {
  it('sends a changed state, skips repeats within 4 s, and carries out the commands it gets back', async () => {
    let now = 1_000_000
    install_media_session_bridge(() => now)
    app_store.settings.media = { enabled: true }
    app_store.playback = context
    const server = fake_server({
      'POST /api/media/state': { body: { commands: [{ action: 'seek', position: 30.5 }, { action: 'seek' }, { action: 'pause' }, { action: 'dance' }], ok: true } },
    })
    const done: string[] = []
    install_media_handlers({
      play: () => done.push('play'),
      pause: () => done.push('pause'),
      toggle: () => done.push('toggle'),
      stop: () => done.push('stop'),
      seekTo: (p) => done.push(`seek ${p}`),
      previous: () => done.push('previous'),
      next: () => done.push('next'),
    })
    media_session_update({ time: 10, duration: 1440, paused: false })
    media_session_update({ time: 11, duration: 1440, paused: false })
    now += 4000
    media_session_update({ time: 14, duration: 1440, paused: false })
    media_session_update({ time: 14, duration: 1440, paused: true })
    await vi.waitFor(() => expect(done).toHaveLength(6))
    expect(done).toEqual(['seek 30.5', 'pause', 'seek 30.5', 'pause', 'seek 30.5', 'pause'])
    expect(server.calls.map((c) => c.body)).toEqual([
      { title: 'Steel', episode_num: 2, position: 10, duration: 1440, paused: false, playing: true, artwork: 'p.jpg' },
      { title: 'Steel', episode_num: 2, position: 14, duration: 1440, paused: false, playing: true, artwork: 'p.jpg' },
      { title: 'Steel', episode_num: 2, position: 14, duration: 1440, paused: true, playing: true, artwork: 'p.jpg' },
    ])
    media_session_clear()
    expect(server.calls.at(-1)?.body).toEqual({ flush: true })
  })

  it('sends nothing while media controls are off', () => {
    install_media_session_bridge()
    app_store.settings.media = { enabled: false }
    app_store.playback = context
    const server = fake_server({})
    media_session_update({ time: 10, duration: 1440, paused: false })
    media_session_clear()
    expect(server.calls).toEqual([])
    dispatch_media_command({ action: 'play' })
  })
})

describe('mini window', () => {
  const key = (k: string, extra: Partial<KeyboardEvent> = {}) =>
    ({ key: k, code: '', ctrlKey: false, metaKey: false, altKey: false, repeat: false, ...extra }) as KeyboardEvent
  it.each([
    [key(' '), 50, 100, { kind: 'toggle' }],
    [key('ArrowLeft'), 3, 100, { kind: 'seek', to: 0 }],
    [key('ArrowRight'), 97, 100, { kind: 'seek', to: 100 }],
    [key('ArrowRight'), 97, NaN, { kind: 'seek', to: 102 }],
    [key('ArrowUp', { repeat: true }), 0, 0, { kind: 'volume', step: 0.05 }],
    [key('ArrowDown'), 0, 0, { kind: 'volume', step: -0.05 }],
    [key('m'), 0, 0, { kind: 'mute' }],
    [key('ь', { code: 'KeyM' }), 0, 0, { kind: 'mute' }],
    [key(' ', { repeat: true }), 0, 0, null],
    [key(' ', { ctrlKey: true }), 0, 0, null],
    [key('x'), 0, 0, null],
  ])('key %o at %s of %s', (event, time, duration, action) => {
    expect(mini_key_action(event, time, duration)).toEqual(action)
  })

  it('starts past the first second only and reports finite numbers', () => {
    expect(mini_start(0.5)).toBe(0)
    expect(mini_start(37.2)).toBe(37.2)
    expect(mini_start(undefined)).toBe(0)
    expect(mini_progress(NaN, Infinity, false)).toEqual({ time: 0, duration: 0, paused: false })
    expect(mini_progress(300, 1440, true, 'return')).toEqual({ time: 300, duration: 1440, paused: true, action: 'return' })
  })
})
