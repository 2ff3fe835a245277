import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  read_autoplay_next,
  read_catalog_mode,
  read_default_related_tab,
  read_fit,
  read_json,
  read_last_update_check,
  read_mini_pos,
  read_sidebar_hidden,
  read_subs,
  read_theme,
  read_tour_done,
  read_volume,
  write_json,
  write_text,
} from '../src/storage/local'

beforeEach(() => localStorage.clear())
afterEach(() => vi.unstubAllGlobals())

function stored(key: string, value: string | null): void {
  if (value === null) localStorage.removeItem(key)
  else localStorage.setItem(key, value)
}

describe('readers with defaults', () => {
  it.each([
    ['korvel.volume', null, read_volume, 1],
    ['korvel.volume', 'loud', read_volume, 1],
    ['korvel.volume', '', read_volume, 1],
    ['korvel.volume', '0.35', read_volume, 0.35],
    ['korvel.volume', '3', read_volume, 1],
    ['korvel.volume', '-1', read_volume, 0],
    ['korvel.autoplay_next', null, read_autoplay_next, true],
    ['korvel.autoplay_next', '0', read_autoplay_next, false],
    ['korvel.autoplay_next', 'yes', read_autoplay_next, false],
    ['korvel.catalogMode', null, read_catalog_mode, 'shikimori'],
    ['korvel.catalogMode', 'source', read_catalog_mode, 'source'],
    ['korvel.catalogMode', 'SOURCE', read_catalog_mode, 'shikimori'],
    ['korvel.defaultRelatedTab', 'manga', read_default_related_tab, 'manga'],
    ['korvel.defaultRelatedTab', 'all', read_default_related_tab, 'all'],
    ['korvel.defaultRelatedTab', 'books', read_default_related_tab, 'anime'],
    ['korvel.fit', null, read_fit, 'contain'],
    ['korvel.fit', 'cover', read_fit, 'cover'],
    ['korvel.fit', 'zoom', read_fit, 'contain'],
    ['korvel.sidebarHidden', null, read_sidebar_hidden, false],
    ['korvel.sidebarHidden', '1', read_sidebar_hidden, true],
    ['korvel.subs', null, read_subs, ''],
    ['korvel.subs', 'off', read_subs, 'off'],
    ['korvel.update.lastCheck', null, read_last_update_check, 0],
    ['korvel.update.lastCheck', '1700000000000', read_last_update_check, 1700000000000],
    ['korvel.update.lastCheck', 'soon', read_last_update_check, 0],
  ] as const)('%s = %s reads as %s', (key, value, read, expected) => {
    stored(key, value)
    expect((read as () => unknown)()).toEqual(expected)
  })

  it.each([
    [null, false, 'dark'],
    [null, true, 'light'],
    ['light', false, 'light'],
    ['dark', true, 'dark'],
    ['blue', true, 'light'],
  ] as const)('theme %s with a light system preference %s is %s', (value, prefers_light, expected) => {
    stored('korvel.theme', value)
    expect(read_theme(prefers_light)).toBe(expected)
  })

  it.each([
    ['{"left":12,"top":40}', { left: 12, top: 40 }],
    ['{"left":12}', null],
    ['{"left":"12","top":4}', null],
    ['{"left":1e999,"top":4}', null],
    ['[1,2]', null],
    ['not json', null],
  ])('floating player position %s reads as %o', (value, expected) => {
    stored('korvel.miniPos', value)
    expect(read_mini_pos()).toEqual(expected)
  })
})

describe('guarded storage', () => {
  it('a storage that throws gives the defaults, drops writes, and counts the tour as done', () => {
    const throwing = {
      getItem() {
        throw new Error('denied')
      },
      setItem() {
        throw new Error('quota')
      },
      removeItem() {
        throw new Error('denied')
      },
    }
    vi.stubGlobal('localStorage', throwing)
    expect(read_volume()).toBe(1)
    expect(read_json('korvel.history', [])).toEqual([])
    expect(() => write_text('korvel.theme', 'light')).not.toThrow()
    expect(() => write_json('korvel.recent', [])).not.toThrow()
    expect(read_tour_done()).toBe(true)
  })

  it('the tour is done only once its key is stored', () => {
    expect(read_tour_done()).toBe(false)
    localStorage.setItem('korvel.tour_done', '1')
    expect(read_tour_done()).toBe(true)
  })

  it('json values round-trip and a broken one reads as the default', () => {
    write_json('korvel.match', { 'hdrezka:5': { id: 'a', title: 'T' } })
    expect(read_json('korvel.match', {})).toEqual({ 'hdrezka:5': { id: 'a', title: 'T' } })
    localStorage.setItem('korvel.progress', '{broken')
    expect(read_json('korvel.progress', { fallback: true })).toEqual({ fallback: true })
  })
})
