import { afterEach, describe, expect, it, vi } from 'vitest'
import type { Episode, SubtitleView } from '../src/api/records'
import { format_time, rate_label } from '../src/media/format'
import { MuteMemory, stepped_volume, wheel_step } from '../src/media/volume'
import { escape_step, key_action, player_takes_key, seek_target, type KeyPress } from '../src/media/player_keys'
import { picker_rows } from '../src/media/episode_picker'
import { choose_track, cue_text, CuePlacer } from '../src/media/subtitles'
import { download_view } from '../src/media/download_block'
import { controls_may_hide, time_at, tooltip_left } from '../src/media/controls'
import { offered_profiles, upscaler_status_line } from '../src/media/upscaler_menu'
import { debug_lines } from '../src/media/debug_lines'
import { create_countdown } from '../src/media/countdown'
import { ProgressKeeper } from '../src/media/progress'
import type { PlaybackContext } from '../src/store/types'

afterEach(() => vi.useRealTimers())

describe('times and rates', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36061, '10:01:01'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
    [-4, '0:00'],
  ])('%s s reads %s', (seconds, text) => {
    expect(format_time(seconds)).toBe(text)
  })

  it.each([
    [1, 'Normal'],
    [0.75, '0.75×'],
    [2, '2×'],
  ])('rate %s reads %s', (rate, text) => {
    expect(rate_label(rate, 'Normal')).toBe(text)
  })
})

describe('volume', () => {
  it.each([
    ['100 px down', 100, 0, -0.12],
    ['3 lines down', 3, 1, -0.12],
    ['1 line up', -1, 1, 0.05],
    ['8 px up', -8, 0, 0.02],
    ['1 px down', 1, 0, 0],
    ['a page (read as lines)', 1, 2, -0.05],
  ])('a wheel of %s steps by %s', (_, delta, mode, step) => {
    expect(wheel_step(delta, mode)).toBeCloseTo(step, 10)
  })

  it.each([
    [0.7, 0.05, 0.75],
    [0.1, -0.05, 0.05],
    [0.33, 0.12, 0.45],
  ])('%s stepped by %s is %s, rounded to hundredths', (volume, step, result) => {
    expect(stepped_volume(volume, step)).toBe(result)
  })

  it('mute remembers the volume it silenced, unmute restores it (1 when none)', () => {
    const memory = new MuteMemory()
    expect(memory.toggle(0)).toBe(1)
    expect(memory.toggle(0.4)).toBe(0)
    expect(memory.toggle(0)).toBe(0.4)
  })
})

describe('keys', () => {
  const press = (code: string, extra: Partial<KeyPress> = {}): KeyPress => ({
    code,
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    repeat: false,
    ...extra,
  })

  it.each([
    ['a plain key with nothing focused', press('Space'), null, true],
    ['Ctrl held', press('Space', { ctrlKey: true }), null, false],
    ['Meta held', press('KeyF', { metaKey: true }), null, false],
    ['Alt held', press('KeyM', { altKey: true }), null, false],
    ['Shift held', press('ArrowLeft', { shiftKey: true }), null, true],
    ['a repeated Space', press('Space', { repeat: true }), null, false],
    ['a repeated arrow up', press('ArrowUp', { repeat: true }), null, true],
    ['a repeated arrow left', press('ArrowLeft', { repeat: true }), null, false],
    ['a text box', press('Space'), { tag: 'INPUT', type: 'text' }, false],
    ['a search box', press('KeyF'), { tag: 'input', type: 'search' }, false],
    ['a number box', press('ArrowUp'), { tag: 'INPUT', type: 'number' }, false],
    ['a range slider', press('ArrowUp'), { tag: 'INPUT', type: 'range' }, true],
    ['a check box', press('Space'), { tag: 'INPUT', type: 'checkbox' }, true],
    ['a text area', press('KeyM'), { tag: 'TEXTAREA' }, false],
    ['a select', press('ArrowDown'), { tag: 'SELECT' }, false],
    ['a button', press('Space'), { tag: 'BUTTON' }, true],
  ])('%s: taken = %s', (_, key, focus, taken) => {
    expect(player_takes_key(key, focus)).toBe(taken)
  })

  it.each([
    ['Space', false, false, { kind: 'toggle-play' }],
    ['ArrowLeft', false, false, { kind: 'seek', delta: -5 }],
    ['ArrowLeft', true, false, { kind: 'seek', delta: -10 }],
    ['ArrowRight', true, false, { kind: 'seek', delta: 10 }],
    ['ArrowUp', false, true, { kind: 'volume', delta: 0.05 }],
    ['ArrowDown', false, false, { kind: 'volume', delta: -0.05 }],
    ['KeyF', false, false, { kind: 'fullscreen' }],
    ['KeyM', false, true, { kind: 'mute' }],
    ['KeyB', false, false, { kind: 'sidebar' }],
    ['Escape', false, false, { kind: 'escape' }],
    ['ArrowRight', false, true, null],
    ['KeyF', false, true, null],
    ['Escape', false, true, null],
    ['KeyB', false, true, null],
    ['KeyQ', false, false, null],
  ])('%s (shift %s, floating %s) does %o', (code, shift, mini, action) => {
    expect(key_action(code, shift, mini)).toEqual(action)
  })

  it.each([
    [{ picker_open: true, menu_open: true, fullscreen: true }, 'close-picker'],
    [{ picker_open: false, menu_open: true, fullscreen: true }, 'close-menu'],
    [{ picker_open: false, menu_open: false, fullscreen: true }, 'leave-fullscreen'],
    [{ picker_open: false, menu_open: false, fullscreen: false }, 'back'],
  ])('Escape with %o does %s', (state, step) => {
    expect(escape_step(state)).toBe(step)
  })

  it.each([
    [3, -5, 100, 0],
    [98, 5, 100, 100],
    [50, 10, 100, 60],
    [50, 10, 0, 60],
  ])('seeking from %s by %s in %s s lands at %s', (time, delta, duration, target) => {
    expect(seek_target(time, delta, duration)).toBe(target)
  })
})

describe('episode picker', () => {
  const episodes = (n: number): Episode[] => Array.from({ length: n }, (_, i) => ({ id: `e${i + 1}`, num: i + 1, title: i === 4 ? 'The Beach Episode' : '' }))

  it('shows 300 of a long list around the current episode', () => {
    const rows = picker_rows(episodes(1000), '', 950)
    expect(rows).toHaveLength(300)
    expect(rows[0].index).toBe(700)
    expect(rows.at(-1)?.index).toBe(999)
    expect(picker_rows(episodes(1000), '', 40)[0].index).toBe(0)
    expect(picker_rows(episodes(1000), '', 500)[0].index).toBe(400)
    expect(picker_rows(episodes(300), '', 299)).toHaveLength(300)
  })

  it('lists the exact number first, then the numbers that start with it, at most 80', () => {
    const nums = picker_rows(episodes(1300), '12', 0).map((r) => r.episode.num)
    expect(nums.slice(0, 12)).toEqual([12, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 1200])
    expect(picker_rows(episodes(1300), ' 1 ', 0)).toHaveLength(80)
  })

  it('filters titles by text without case, and finds nothing as an empty list', () => {
    expect(picker_rows(episodes(20), 'BEACH', 0).map((r) => r.episode.num)).toEqual([5])
    expect(picker_rows(episodes(20), '99', 0)).toEqual([])
  })
})

describe('subtitles', () => {
  const subs: SubtitleView[] = [
    { index: 0, label: 'Russian', lang: 'ru' },
    { index: 1, label: 'English', lang: 'en' },
  ]

  it.each([
    ['English', 1],
    ['', 0],
    ['Signs', 0],
    ['off', null],
  ])('stored %j chooses track %s', (stored, index) => {
    expect(choose_track(subs, stored)?.index ?? null).toBe(index)
  })

  it('chooses nothing for a video without tracks', () => {
    expect(choose_track([], 'English')).toBeNull()
  })

  it.each([
    ['<i>Hello</i> <c.yellow>there</c>', 'Hello there'],
    ['  <v Roger>Tom &amp; Jerry &lt;3&gt;  ', 'Tom & Jerry <3>'],
    ['<b></b>   ', ''],
    ['line one\nline two', 'line one\nline two'],
  ])('cue %j reads %j', (raw, text) => {
    expect(cue_text(raw)).toBe(text)
  })

  it('puts the first new cue at the bottom and the others on top, and keeps each where it was', () => {
    const placer = new CuePlacer()
    const a = { text: 'first' }
    const b = { text: 'second' }
    const c = { text: 'third' }
    expect(placer.place([a, b])).toEqual({ bottom: 'first', top: 'second' })
    expect(placer.place([a, b, c])).toEqual({ bottom: 'first', top: 'second\nthird' })
    expect(placer.place([b, c])).toEqual({ bottom: '', top: 'second\nthird' })
    const d = { text: '<i>fourth</i>' }
    expect(placer.place([b, c, d])).toEqual({ bottom: 'fourth', top: 'second\nthird' })
    expect(placer.place([{ text: '   ' }])).toEqual({ bottom: '', top: '' })
  })
})

describe('download block', () => {
  const record = (state: string, extra: Record<string, unknown> = {}) => ({
    id: 1,
    episode_id: 'ep7',
    state,
    segs_done: 0,
    segs_total: 0,
    file_path: '',
    error: '',
    ...extra,
  })

  it.each([
    [[], { kind: 'none' }],
    [[record('done', { episode_id: 'other' })], { kind: 'none' }],
    [[record('done', { file_path: '/home/u/Downloads/korvel/x/ep7.mp4' })], { kind: 'done', path: '/home/u/Downloads/korvel/x/ep7.mp4' }],
    [[record('failed', { error: 'upstream error' })], { kind: 'failed', error: 'upstream error' }],
    [[record('queued')], { kind: 'progress', percent: 6, muxing: false, text: '0/0' }],
    [[record('downloading', { segs_done: 1, segs_total: 3 })], { kind: 'progress', percent: 33, muxing: false, text: '1/3' }],
    [[record('muxing', { segs_done: 3, segs_total: 3 })], { kind: 'progress', percent: 100, muxing: true, text: '3/3' }],
  ])('records %o show %o', (downloads, view) => {
    expect(download_view(downloads, 'ep7')).toEqual(view)
  })
})

describe('bars', () => {
  it.each([
    [{ fullscreen: true, playing: true, menu_open: false, picker_open: false }, true],
    [{ fullscreen: false, playing: true, menu_open: false, picker_open: false }, false],
    [{ fullscreen: true, playing: false, menu_open: false, picker_open: false }, false],
    [{ fullscreen: true, playing: true, menu_open: true, picker_open: false }, false],
    [{ fullscreen: true, playing: true, menu_open: false, picker_open: true }, false],
  ])('%o: may hide = %s', (state, hides) => {
    expect(controls_may_hide(state)).toBe(hides)
  })

  it.each([
    [5, 400, 24],
    [200, 400, 200],
    [399, 400, 376],
  ])('the seek tooltip for x = %s on a %s px bar starts at %s', (x, width, left) => {
    expect(tooltip_left(x, width)).toBe(left)
  })

  it('reads the time under the pointer, clamped to the episode', () => {
    expect(time_at(100, 400, 1400)).toBe(350)
    expect(time_at(-10, 400, 1400)).toBe(0)
    expect(time_at(500, 400, 1400)).toBe(1400)
    expect(time_at(100, 400, 0)).toBe(0)
  })
})

describe('upscaler menu', () => {
  const pairs: [string, string][] = [
    ['performance', 'Anime4K S'],
    ['balanced', 'Anime4K Restore S + Upscale M'],
    ['quality', 'Anime4K Restore M + Upscale M'],
  ]

  it.each([
    [[], 'balanced', ['performance', 'balanced', 'quality']],
    [['quality'], 'balanced', ['balanced', 'quality']],
    [['quality'], 'quality', ['quality']],
  ])('visible %o with current %s lists %o', (visible, current, ids) => {
    expect(offered_profiles(pairs, visible, current).map(([id]) => id)).toEqual(ids)
  })

  it('writes the status line from the statistics', () => {
    const stats = { fps: 24, width: 3840, height: 2160, passes: 17, ms: 6.4, gpu: 'X', floatTargets: 'float16' }
    expect(upscaler_status_line(stats, 'passes')).toBe('17 passes · 3840×2160 · 24 fps · 6.4 ms')
  })

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'other'],
  ])('the debug overlay names the platform of %s as %s', (agent, platform) => {
    const stats = { fps: 30, width: 1920, height: 1080, passes: 3, ms: 2, gpu: 'SwiftShader', floatTargets: 'float32' }
    expect(debug_lines({ id: 7, quality: 720, type: 'hls', subs: [] }, stats, agent)).toEqual([
      'video: #7 720p hls',
      'upscaler: 1920×1080 @ 30fps',
      `gpu: SwiftShader · float32 · ${platform}`,
    ])
    expect(debug_lines(null, null, agent)).toEqual(['video: -', 'upscaler: off'])
  })
})

describe('next-episode countdown', () => {
  it('counts 5 down to 0 once a second, then fires once; cancel stops it', () => {
    vi.useFakeTimers()
    const countdown = create_countdown()
    const ticks: number[] = []
    const done = vi.fn()
    countdown.start(5, (n) => ticks.push(n), done)
    vi.advanceTimersByTime(4000)
    expect(ticks).toEqual([5, 4, 3, 2, 1])
    expect(done).not.toHaveBeenCalled()
    vi.advanceTimersByTime(3000)
    expect(ticks).toEqual([5, 4, 3, 2, 1, 0])
    expect(done).toHaveBeenCalledTimes(1)
    expect(countdown.running).toBe(false)
    countdown.start(5, (n) => ticks.push(n), done)
    vi.advanceTimersByTime(2000)
    countdown.cancel()
    vi.advanceTimersByTime(10_000)
    expect(done).toHaveBeenCalledTimes(1)
  })

  it('calls the timers as plain functions, as the browser requires', () => {
    vi.useFakeTimers()
    const [set, clear] = [setInterval, clearInterval]
    const strict = {
      set(this: unknown, callback: () => void, ms: number) {
        if (this !== undefined) throw new TypeError('Illegal invocation')
        return set(callback, ms)
      },
      clear(this: unknown, id: ReturnType<typeof setInterval>) {
        if (this !== undefined) throw new TypeError('Illegal invocation')
        clear(id)
      },
    }
    vi.stubGlobal('setInterval', strict.set)
    vi.stubGlobal('clearInterval', strict.clear)
    try {
      const done = vi.fn()
      create_countdown().start(1, () => {}, done)
      vi.advanceTimersByTime(1000)
      expect(done).toHaveBeenCalledTimes(1)
    } finally {
      vi.unstubAllGlobals()
    }
  })
})

describe('progress keeping', () => {
  const context = { anime: { title: 'T' }, episodes: [], episode: { id: 'e1', num: 1, title: '' } } as unknown as PlaybackContext

  it('saves at most every 4 s while playing, and at once when flushed', () => {
    let now = 0
    const save = vi.fn()
    const keeper = new ProgressKeeper(save, () => now)
    for (let t = 1; t <= 10; t++) {
      now = t * 1000
      keeper.note(context, t, 1400)
    }
    // more than 4 s since the last save: at 5 s, then at 10 s (9 s is exactly 4 s after 5 s)
    expect(save.mock.calls.map((c) => c[1])).toEqual([5, 10])
    now = 10_500
    keeper.note(context, 10.5, 1400)
    keeper.flush()
    expect(save.mock.calls.at(-1)?.[1]).toBe(10.5)
    keeper.flush()
    expect(save).toHaveBeenCalledTimes(3)
  })

  it('ignores time 0 and no playback, and an ended episode counts to its end and drops what waited', () => {
    const save = vi.fn()
    const keeper = new ProgressKeeper(save, () => 0)
    keeper.note(context, 0, 1400)
    keeper.note(null, 30, 1400)
    expect(keeper.has_pending).toBe(false)
    keeper.note(context, 1390, 1400)
    keeper.finish(context, 1400)
    keeper.flush()
    expect(save.mock.calls).toEqual([[context, 1400, 1400]])
  })
})
