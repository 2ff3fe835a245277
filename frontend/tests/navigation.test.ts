import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { app_store } from '../src/store/app_store'
import { go_back, handle_pop, keep_playing_and_back, nav_debug, nav_reset, reopen_player } from '../src/store/navigation'
import { catalog_title, open_title, open_view, play_episode, reset_for_source_change, stop_playback, update_open_title } from '../src/store/views'
import type { OpenTitle } from '../src/store/types'
import { fake_server, fresh_page, type FakeHistory } from './helpers'

let history: FakeHistory

const ep = (n: number) => ({ id: `e${n}`, title: `Episode title ${n}`, num: n })

function site_title(id = 's1'): OpenTitle {
  return { id, source: 'yummy_anime', title: 'Frieren', description: '', poster: '', meta: {}, episodes: [ep(1), ep(2), ep(3)] }
}

beforeEach(() => {
  localStorage.clear()
  history = fresh_page()
})

afterEach(() => vi.unstubAllGlobals())

describe('navigation stack', () => {
  it('steps back and forward through views with the browser history', () => {
    open_view('library')
    open_view('history')
    expect(app_store.navDepth).toBe(2)
    history.back()
    expect(app_store.activeView).toBe('library')
    expect(app_store.navDepth).toBe(1)
    history.back()
    expect(app_store.activeView).toBe('search')
    history.forward()
    expect(app_store.activeView).toBe('library')
  })

  it('a new step after going back drops the steps ahead', () => {
    open_view('library')
    open_view('history')
    history.back()
    open_view('debug')
    expect(nav_debug()).toMatchObject({ index: 2, length: 3 })
    history.forward()
    expect(app_store.activeView).toBe('debug')
  })

  it('opening the view already shown with nothing open adds no step', () => {
    open_view('search')
    expect(nav_debug().length).toBe(1)
    expect(history.entries).toHaveLength(1)
  })

  it('the page back button goes through the history, and at the first step closes what is open', () => {
    open_title(site_title())
    go_back()
    expect(app_store.currentAnime).toBeNull()
    app_store.currentAnime = site_title()
    app_store.episodes = [ep(1)]
    go_back()
    expect(app_store.currentAnime).toBeNull()
    expect(app_store.episodes).toEqual([])
  })

  it('ignores pop events of an older generation and unknown states', () => {
    open_view('library')
    const old = history.entries[history.index]
    nav_reset()
    open_view('settings')
    handle_pop(old)
    handle_pop({ yz: 7, gen: nav_debug().gen })
    handle_pop('junk')
    expect(app_store.activeView).toBe('settings')
  })
})

describe('playback and navigation', () => {
  function start_episode(): void {
    open_title(site_title())
    play_episode(ep(2))
  }

  it('the browser back key in the player view closes the player and stops playback', () => {
    start_episode()
    expect(app_store.playback?.episode.id).toBe('e2')
    history.back()
    expect(app_store.currentEpisode).toBeNull()
    expect(app_store.currentAnime?.title).toBe('Frieren')
    expect(app_store.playback).toBeNull()
  })

  it('choosing another view from the player keeps the video in the floating player', () => {
    start_episode()
    open_view('library')
    expect(app_store.currentEpisode).toBeNull()
    expect(app_store.playback?.episode.id).toBe('e2')
    open_view('history')
    history.back()
    expect(app_store.playback?.episode.id).toBe('e2')
  })

  it('keep_playing_and_back keeps the video, and reopen_player brings the player view back', () => {
    start_episode()
    keep_playing_and_back()
    expect(app_store.currentEpisode).toBeNull()
    expect(app_store.playback?.episode.id).toBe('e2')
    open_view('library')
    reopen_player()
    expect(app_store.currentEpisode?.id).toBe('e2')
    expect(app_store.currentAnime?.title).toBe('Frieren')
    expect(app_store.activeView).toBe('library')
  })

  it('playing another episode from the player replaces it in place', () => {
    start_episode()
    const depth = app_store.navDepth
    play_episode(ep(3))
    expect(app_store.navDepth).toBe(depth)
    expect(app_store.playback?.episode.id).toBe('e3')
    expect(app_store.playback?.episodes).toHaveLength(3)
    history.back()
    expect(app_store.playback).toBeNull()
  })

  it('stop_playback drops the video and leaves the player view', () => {
    start_episode()
    stop_playback()
    expect(app_store.playback).toBeNull()
    expect(app_store.currentEpisode).toBeNull()
  })

  it('merging into the open title also updates the playing title of the same catalogue id', () => {
    open_title(catalog_title({ id: 9, title: 'Mushishi', poster: '' }))
    app_store.episodes = [ep(1)]
    play_episode(ep(1))
    update_open_title({ description: 'Ginko travels' })
    expect(app_store.currentAnime?.description).toBe('Ginko travels')
    expect(app_store.playback?.anime.description).toBe('Ginko travels')
  })
})

describe('site change with a site title open', () => {
  it('turns it into the catalogue title found for its name', async () => {
    fake_server({
      'GET /api/catalog': () => ({
        body: { items: [{ id: 1, title: 'Frieren 2', russian: '', name: 'x' }, { id: 2, title: 'Фрирен', russian: 'ФРИРЕН!', name: 'Frieren' }], page: 1, has_next: false },
      }),
    })
    open_title({ ...site_title(), title: 'Фрирён' })
    await reset_for_source_change()
    expect(app_store.currentAnime?.catalog?.id).toBe(2)
    expect(app_store.currentAnime?.id).toBeNull()
  })

  it('closes it and opens the search view when the catalogue has nothing', async () => {
    fake_server({ 'GET /api/catalog': () => ({ body: { items: [], page: 1, has_next: false } }) })
    open_view('library')
    open_title(site_title())
    await reset_for_source_change()
    expect(app_store.currentAnime).toBeNull()
    expect(app_store.activeView).toBe('search')
  })
})
