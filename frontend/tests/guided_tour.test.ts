import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import { app_store } from '../src/store/app_store'
import { set_language } from '../src/i18n'
import GuidedTour from '../src/views/GuidedTour.vue'
import { card_position, needs_scroll, on_screen_target } from '../src/views/logic/tour_steps'
import { fake_server, fresh_page } from './helpers'

describe('placing the tour card', () => {
  const win = { width: 1024, height: 768 }
  const card = { width: 320, height: 180 }

  it.each([
    ['no highlight: centred', null, win, { left: 352, top: 294 }],
    ['no highlight in a window narrower than the card', null, { width: 300, height: 768 }, { left: 8, top: 294 }],
    ['a tall target: to its right', { left: 0, top: 50, width: 224, height: 600 }, win, { left: 238, top: 50 }],
    ['a tall target near the right edge: to its left', { left: 700, top: 700, width: 200, height: 600 }, win, { left: 366, top: 580 }],
    ['a small target: below, centred on it', { left: 400, top: 100, width: 200, height: 40 }, win, { left: 340, top: 154 }],
    ['a small target near the bottom: above', { left: 400, top: 650, width: 200, height: 40 }, win, { left: 340, top: 456 }],
    ['a target at the left edge: clamped to 8 px', { left: 0, top: 100, width: 40, height: 40 }, win, { left: 8, top: 154 }],
    ['a narrow window: 8 px from the left', { left: 10, top: 100, width: 40, height: 40 }, { width: 200, height: 768 }, { left: 8, top: 154 }],
  ])('%s', (_, target, size, expected) => {
    expect(card_position(target, size, card)).toEqual(expected)
  })

  it.each([
    ['beside on the right where it fits', { left: 300, top: 200, width: 300, height: 40 }, win, { left: 614, top: 200 }],
    ['else on the left', { left: 400, top: 200, width: 560, height: 40 }, win, { left: 66, top: 200 }],
    ['else at the window\'s bottom edge, the rows under the target left in view', { left: 8, top: 150, width: 374, height: 40 }, { width: 390, height: 844 }, { left: 35, top: 656 }],
    ['else as any target: below it', { left: 8, top: 500, width: 374, height: 40 }, { width: 390, height: 844 }, { left: 35, top: 554 }],
  ])('a target that keeps what is below it clear: %s', (_name, target, size, expected) => {
    expect(card_position(target, size, card, true)).toEqual(expected)
  })

  it.each([
    [{ left: 0, top: 100, width: 10, height: 10 }, false],
    [{ left: 0, top: 79, width: 10, height: 10 }, true],
    [{ left: 0, top: 700, width: 10, height: 50 }, true],
  ])('%o is scrolled into view: %s', (rect, scroll) => {
    expect(needs_scroll(rect, 768)).toBe(scroll)
  })
})

describe('the guided tour', () => {
  let app: App | null = null
  let root: HTMLElement
  let frames: FrameRequestCallback[] = []
  let now = 0
  let calls: { path: string }[]

  const q = (id: string) => root.querySelector<HTMLElement>(`[data-testid="${id}"]`)
  const step = () => Number(q('tour-card')?.dataset.step)

  async function run_frames(ms: number): Promise<void> {
    const end = now + ms
    while (now < end) {
      now += 16
      const pending = frames
      frames = []
      for (const frame of pending) frame(now)
      await nextTick()
    }
  }

  function target(name: string, rect: { left: number; top: number; width: number; height: number }): HTMLElement {
    const element = document.createElement('div')
    element.dataset.tour = name
    element.getBoundingClientRect = () => ({ ...rect, right: rect.left + rect.width, bottom: rect.top + rect.height, x: rect.left, y: rect.top, toJSON: () => ({}) })
    document.body.appendChild(element)
    return element
  }

  function key(name: string): void {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }))
  }

  beforeEach(async () => {
    localStorage.clear()
    set_language('en')
    fresh_page()
    app_store.settings.welcome_seen = false
    app_store.tourVisible = true
    frames = []
    now = 0
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb))
    vi.stubGlobal('cancelAnimationFrame', () => {})
    calls = fake_server({ 'POST /api/settings/welcome': () => ({ body: { ok: true } }) }).calls
    root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp(GuidedTour)
    app.mount(root)
    await nextTick()
  })

  afterEach(() => {
    app?.unmount()
    app = null
    document.body.innerHTML = ''
    vi.unstubAllGlobals()
  })

  it('walks every step, opening the views they need, and ends once', async () => {
    target('nav', { left: 0, top: 100, width: 224, height: 300 })
    expect(step()).toBe(1)
    expect(q('tour-back')).toBeNull()
    q('tour-next')!.click()
    await run_frames(50)
    expect(step()).toBe(2)
    expect(q('tour-card')!.dataset.highlight).toBe('1')
    expect(q('tour-ring')!.style.left).toBe('-5px')

    q('tour-next')!.click()
    await run_frames(2000)
    expect(step()).toBe(3)
    expect(app_store.activeView).toBe('search')
    expect(q('tour-card')!.dataset.highlight).toBe('0')

    q('tour-next')!.click()
    await run_frames(1000)
    expect(step()).toBe(5)
    expect(app_store.activeView).toBe('settings')

    key('Enter')
    await run_frames(50)
    expect(step()).toBe(6)
    q('tour-back')!.click()
    await nextTick()
    expect(step()).toBe(5)
    key('Enter')
    key('Enter')
    await run_frames(50)
    expect(step()).toBe(7)
    expect(q('tour-skip')).toBeNull()
    expect(q('tour-anilib')).not.toBeNull()

    q('tour-next')!.click()
    await nextTick()
    expect(app_store.tourVisible).toBe(false)
    expect(localStorage.getItem('korvel.tour_done')).toBe('1')
    expect(app_store.settings.welcome_seen).toBe(true)
    expect(calls.filter((c) => c.path === '/api/settings/welcome')).toHaveLength(1)
  })

  it('Escape on any step ends the tour and remembers it', async () => {
    q('tour-next')!.click()
    await nextTick()
    key('Escape')
    await nextTick()
    expect(app_store.tourVisible).toBe(false)
    expect(localStorage.getItem('korvel.tour_done')).toBe('1')
  })

  it('the closing card opens the settings and ends the tour', async () => {
    for (let i = 0; i < 6; i++) {
      key('Enter')
      await nextTick()
    }
    expect(step()).toBe(7)
    q('tour-shikimori-settings')!.click()
    await nextTick()
    expect(app_store.tourVisible).toBe(false)
    expect(app_store.activeView).toBe('settings')
  })
})

describe('the element a step highlights', () => {
  const el = (name: string, left: number, width: number, height: number) => ({ name, getBoundingClientRect: () => ({ left, top: 10, width, height }) })
  const win = { width: 390, height: 844 }

  it.each([
    ['the hidden sidebar is passed over for the bottom navigation', [el('sidebar', 0, 0, 0), el('bottom', 0, 390, 56)], 'bottom'],
    ['the first one on screen wins', [el('a', 10, 100, 40), el('b', 10, 100, 40)], 'a'],
    ['one laid out beyond the right edge does not count', [el('off', 400, 100, 40)], null],
    ['none at all', [], null],
  ])('%s', (_, elements, expected) => {
    expect(on_screen_target(elements, win)?.element.name ?? null).toBe(expected)
  })
})
