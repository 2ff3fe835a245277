// The desktop window plays what the browser plays: the real shell on an X server of the test's
// own opens the page in its WebKitGTK view, with a sound server as on a desktop, and a user's
// clicks there start an HLS episode (hls.js on Media Source Extensions) and an MP4 episode (the
// element's own source) of the fixture world, in the main window, the floating player and the
// mini window. A web view without FFmpeg's decoders says so and offers the native player.
import assert from 'node:assert/strict'
import path from 'node:path'
import { describe } from 'node:test'

import { eventually, use_site } from './lib/flows.mjs'
import { check } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'
import { E2E_BUILD } from './lib/paths.mjs'
import { Display, gstreamer_without, shell_file } from './lib/shell.mjs'

const NEEDS = {
  namespace: true,
  routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/stream/1']],
}
const TITLE = 'Стальной рассвет'
// GStreamer's plugins that hold an H.264 decoder: FFmpeg's, OpenH264 and the hardware ones.
const H264_DECODERS = ['libgstlibav.so', 'libgstopenh264.so', 'libgstva.so', 'libgstvaapi.so', 'libgstnvcodec.so', 'libgstv4l2codecs.so', 'libgstvulkan.so']

/** The picture of the window where the element is drawn: the test pattern's many colours. */
async function picture_shows_video(shell, page, window, name, testid) {
  const file = shell.display.screenshot(window, name)
  const box = await page.evaluate((id) => {
    const r = document.querySelector(`[data-testid="${id}"]`).getBoundingClientRect()
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) }
  }, testid)
  const colours = Display.colours(file, box)
  assert.ok(colours > 500, `${name}: the video's area of the window holds ${colours} colours (${file})`)
}

describe('desktop window', () => {
  const shell = shell_file('shell')
  const ctx = shell.ctx
  const needs_shell = (t) => (shell.missing ? t.skip(shell.missing) : false)

  check(ctx, 'an HLS episode plays in the main window', NEEDS, async (t) => {
    if (needs_shell(t)) return
    await use_site('anilibria')
    const page = await shell.open_page()
    await shell.start_title_episode(TITLE)
    const state = await page.wait_playing({ beyond: 1.5 })
    assert.equal(state.height, 270, 'the 720 rendition plays')
    assert.equal(await page.text('player-badge'), 'Aniliberty · 720p')
    await picture_shows_video(shell, page, shell.window, 'shell-hls', 'player-video')
  })

  check(ctx, 'the floating player goes on playing the episode', NEEDS, async (t) => {
    if (needs_shell(t)) return
    const page = shell.page
    await page.click('player-to-floating')
    await page.wait_for('floating-overlay')
    const before = (await page.video_state()).time
    await eventually('the floating player advances', async () => (await page.video_state()).time > before + 1, { timeout: 15_000 })
    await picture_shows_video(shell, page, shell.window, 'shell-floating', 'player-video')
    await page.click('floating-expand')
    await page.wait_for('player-view')
  })

  // The hand-off both ways, with no click on the picture in the window that takes the episode:
  // the main window plays, the mini window plays on from its position, and "Back to the app"
  // has the main window play on from the mini window's.
  check(ctx, 'the mini window takes the playing episode and gives it back playing', NEEDS, async (t) => {
    if (needs_shell(t)) return
    const page = shell.page
    const playing = await page.wait_playing({ beyond: 0.5 })
    assert.equal(playing.paused, false, 'the main window plays before the hand-off')
    await page.click('player-menu-button')
    await page.click('menu-popout')
    const window = await shell.display.wait_window('Korvel - mini')
    const mini = await shell.inspector.page(/\?pip=1$/, shell.display, window)
    let reported
    try {
      const state = await mini.wait_playing({ testid: 'mini-window-video', beyond: Math.max(3, playing.time + 1) })
      assert.equal(state.height, 270)
      assert.ok(state.time >= playing.time, `the mini window goes on from the main window's ${playing.time} s (at ${state.time} s)`)
      reported = await eventually('the mini window reports its position', async () => {
        const pip = (await api('GET', '/api/window/pip/state')).json
        return pip?.time > 3 && pip.paused === false ? pip : false
      }, { timeout: 15_000 })
      await picture_shows_video(shell, mini, window, 'shell-mini', 'mini-window-video')
      await mini.click('mini-return')
    } finally {
      mini.close()
    }
    await eventually('the mini window closes', () => !shell.display.windows().some((w) => w.title === 'Korvel - mini'), { timeout: 15_000 })
    await page.wait_for('player-view')
    const back = await page.wait_playing({ beyond: reported.time + 0.5 })
    assert.equal(back.paused, false, 'the main window plays after the return')
    await picture_shows_video(shell, page, shell.window, 'shell-returned', 'player-video')
  })

  // A pointer that rests on a button longer than the bars show without movement still finds it.
  check(ctx, 'the mini window\'s "Back to the app" and "Close" answer a click of a resting pointer', NEEDS, async (t) => {
    if (needs_shell(t)) return
    const page = shell.page
    const gone = () => eventually('the mini window closes', () => !shell.display.windows().some((w) => w.title === 'Korvel - mini'), { timeout: 10_000 })
    // None left over from a test before, over the main window's controls.
    await api('POST', '/api/window/pip/close', {})
    await gone()
    await shell.start_title_episode(TITLE)
    await page.wait_playing({ beyond: 1 })

    // "Back to the app": the mini window closes and the main window plays on from where it was.
    await page.click('player-menu-button')
    await page.click('menu-popout')
    const first = await shell.inspector.page(/\?pip=1$/, shell.display, await shell.display.wait_window('Korvel - mini'))
    try {
      await first.wait_playing({ testid: 'mini-window-video', beyond: 2 })
      const at = (await first.video_state('mini-window-video')).time
      await first.rest_and_click('mini-return', 3500)
      await gone()
      await page.wait_for('player-view')
      const back = await page.wait_playing({ beyond: at })
      assert.ok(back.time >= at, `the main window went on from ${at.toFixed(1)} s, not ${back.time.toFixed(1)} s`)
    } finally {
      first.close()
    }

    // "Close": the mini window closes, and nothing plays in the main window.
    await page.click('player-menu-button')
    await page.click('menu-popout')
    const second = await shell.inspector.page(/\?pip=1$/, shell.display, await shell.display.wait_window('Korvel - mini'))
    try {
      await second.wait_playing({ testid: 'mini-window-video', beyond: 1 })
      await second.rest_and_click('mini-close', 3500)
      await gone()
      await eventually('the main window shows the frame again', async () => (await page.text('mini-window-bar')) === null)
      assert.equal(await page.text('player-view'), null, 'nothing plays in the main window')
    } finally {
      second.close()
    }
    await api('POST', '/api/window/pip/close', {})
  })

  // Closed by the user through the window manager (Alt+F4, as openbox binds it), not by the page.
  check(ctx, 'closing the AniLib sign-in window returns Settings to its normal state at once; its title follows the language', NEEDS, async (t) => {
    if (needs_shell(t)) return
    const page = shell.page
    await page.click('nav-settings')
    await page.wait_for('view-settings')
    const state = () => page.evaluate(() => ({
      disabled: document.querySelector('[data-testid="settings-anilib-login"]').disabled,
      message: document.querySelector('[data-testid="settings-anilib-message"]')?.textContent.trim() ?? '',
    }))
    for (const [lang, title] of [['en', 'Korvel - Sign in to anilib'], ['ru', 'Korvel - Вход в anilib']]) {
      await page.click(`lang-${lang}`)
      await page.click('settings-anilib-login')
      const window = await shell.display.wait_window(title)
      const waiting = await state()
      assert.equal(waiting.disabled, true, 'the button waits while the window is open')
      assert.notEqual(waiting.message, '', 'the page says where to sign in')
      shell.display.screenshot(window, `shell-anilib-window-${lang}`)
      const id = String(Number.parseInt(window.id, 16))
      shell.display.x(['xdotool', 'windowactivate', '--sync', id, 'key', '--clearmodifiers', 'alt+F4'])
      await eventually('the sign-in window closes', () => !shell.display.windows().some((w) => w.title === title), { timeout: 10_000 })
      const closed = Date.now()
      await eventually('Settings is back to normal', async () => {
        const now = await state()
        return !now.disabled && now.message === ''
      }, { timeout: 10_000 })
      assert.ok(Date.now() - closed < 5000, `back to normal ${Date.now() - closed} ms after the window closed`)
      shell.display.screenshot(shell.window, `shell-anilib-closed-${lang}`)
    }
    await page.click('lang-en')
  })

  check(ctx, 'an MP4 episode plays in the main window', NEEDS, async (t) => {
    if (needs_shell(t)) return
    await use_site('anilib_me')
    const page = shell.page
    await shell.start_title_episode(TITLE)
    const state = await page.wait_playing({ beyond: 1.5 })
    assert.match(state.src, /^http:\/\/127\.0\.0\.1:10300\/api\/stream\/\d+$/, 'the file plays from the proxy address')
    await picture_shows_video(shell, page, shell.window, 'shell-mp4', 'player-video')
  })
})

describe('desktop window whose GStreamer has no H.264 decoder', () => {
  let gstreamer = null
  const shell = shell_file('shell_undecodable', {
    env: () => {
      gstreamer = gstreamer_without(H264_DECODERS, path.join(E2E_BUILD, 'run', 'shell-gstreamer'))
      return gstreamer ?? {}
    },
  })
  const ctx = shell.ctx

  check(ctx, 'an episode it cannot decode says so and plays in the native player instead', NEEDS, async (t) => {
    if (shell.missing) return t.skip(shell.missing)
    if (!gstreamer) return t.skip("GStreamer's plugin folder is not found beside its library")
    await use_site('anilibria')
    const page = await shell.open_page()
    await shell.start_title_episode(TITLE)
    const overlay = await eventually('the player says why', () => page.text('player-no-stream'), { timeout: 30_000 })
    assert.equal(await page.text('player-undecodable'), 'This stream could not be decoded here: this player has no decoder for its format.', overlay)
    assert.ok(!overlay.includes('media error'), overlay)
    shell.display.screenshot(shell.window, 'shell-undecodable')
    assert.equal((await api('GET', '/api/player')).json.available, true, 'the player program, its GPU library and a display are here')

    await page.click('player-undecodable-native')
    const running = await eventually('the native player plays the episode', async () => {
      const state = (await api('GET', '/api/player/state')).json
      return state.running && state.loading === false && state.time_pos > 1 ? state : false
    }, { timeout: 30_000 })
    assert.equal(running.title, `${TITLE} - Серия 1`)
    assert.deepEqual(running.video_size, [480, 270], 'the 720 rendition, as the page would have played it')
    await api('POST', '/api/player/control', { action: 'stop' })
  })
})

