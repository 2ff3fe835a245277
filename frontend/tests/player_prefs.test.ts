import { beforeEach, describe, expect, it } from 'vitest'
import { app_store, reset_app_store } from '../src/store/app_store'
import { set_autoplay_next, set_fit, set_volume } from '../src/store/player_prefs'

beforeEach(() => {
  localStorage.clear()
  reset_app_store()
})

describe('player preferences', () => {
  it.each([
    [0.42, 0.42],
    [1.5, 1],
    [-0.2, 0],
    ['0.3', 0.3],
    ['loud', 0],
    [NaN, 0],
  ])('volume %s is kept as %s and survives a reload', (value, kept) => {
    set_volume(value)
    expect(app_store.volume).toBe(kept)
    reset_app_store()
    expect(app_store.volume).toBe(kept)
  })

  it.each([
    ['cover', 'cover'],
    ['fill', 'fill'],
    ['zoom', 'contain'],
  ])('fit %s is kept as %s', (mode, kept) => {
    set_fit(mode)
    reset_app_store()
    expect(app_store.fit).toBe(kept)
  })

  it('auto-play next survives a reload either way', () => {
    set_autoplay_next(false)
    reset_app_store()
    expect(app_store.autoplayNext).toBe(false)
    set_autoplay_next(true)
    reset_app_store()
    expect(app_store.autoplayNext).toBe(true)
  })
})
