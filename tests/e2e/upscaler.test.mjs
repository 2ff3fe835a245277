// The web upscaler in headless Chromium's software WebGL2: small hook shaders served from the
// configuration folder's shaders/ under the network names of two profiles, switched on and off
// from the player's menu with its statistics, and a paused frame compared pixel by pixel with
// the CPU reference of the passes.
import assert from 'node:assert/strict'
import { describe } from 'node:test'

import { eventually, update_config, use_site, video_state, wait_playing } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'
import { load_reference } from './lib/upscaler_reference.mjs'

const NEEDS = {
  namespace: true,
  routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/stream/1']],
}

// "performance" runs one network, "balanced" two: each served by a fixture shader.
async function shader_files() {
  const r = await load_reference()
  return {
    'shaders/Anime4K_Upscale_CNN_x2_S.glsl': r.EDGE_X2.text,
    'shaders/Anime4K_Restore_CNN_S.glsl': r.INVERT.text,
    'shaders/Anime4K_Upscale_CNN_x2_M.glsl': r.PING_PONG.text,
  }
}

async function open_menu_page(page, row) {
  if ((await page.getByTestId('player-menu').count()) === 0) await page.getByTestId('player-menu-button').click()
  if ((await page.getByTestId('menu-back').count()) > 0) await page.getByTestId('menu-back').click()
  await page.getByTestId(`menu-row-${row}`).click()
}

const text = async (locator) => (await locator.textContent()).trim()

/** The paused video's frame and the upscaler's canvas, both as RGBA bytes read in the page. */
async function frames(page) {
  const grabbed = await page.evaluate(async () => {
    const video = document.querySelector('[data-testid="player-video"]')
    const canvas = document.querySelector('[data-testid="upscaler-canvas"]')
    const read = (source, w, h) => {
      const c = document.createElement('canvas')
      c.width = w
      c.height = h
      const g = c.getContext('2d', { willReadFrequently: true })
      g.drawImage(source, 0, 0, w, h)
      return Array.from(g.getImageData(0, 0, w, h).data)
    }
    const source = { w: video.videoWidth, h: video.videoHeight, data: read(video, video.videoWidth, video.videoHeight) }
    const png = canvas.__snapshot()
    const image = new Image()
    image.src = png
    await image.decode()
    const output = { w: image.naturalWidth, h: image.naturalHeight, data: read(image, image.naturalWidth, image.naturalHeight) }
    return { source, output }
  })
  return grabbed
}

/** How far two RGB byte images are apart: the largest difference, and the share of channels off by more than 3. */
function compare(expected, actual) {
  assert.equal(actual.w, expected.w, 'width')
  assert.equal(actual.h, expected.h, 'height')
  let worst = 0
  let off = 0
  let channels = 0
  for (let i = 0; i < expected.data.length; i += 4) {
    for (let c = 0; c < 3; c++) {
      const d = Math.abs(expected.data[i + c] - actual.data[i + c])
      worst = Math.max(worst, d)
      if (d > 3) off += 1
      channels += 1
    }
  }
  return { worst, off_share: off / channels }
}

describe('web upscaler', () => {
  const ctx = e2e_file('upscaler', { korvel: { files: shader_files } })

  check(ctx, 'the profile list and the fixture networks are served by the local server', {
    routes: [['GET', '/api/upscaler/profiles']],
  }, async () => {
    const profiles = await api('GET', '/api/upscaler/profiles')
    const ids = profiles.json.profiles.map((p) => p.id)
    assert.ok(ids.includes('performance') && ids.includes('balanced'), ids.join(','))
    const r = await load_reference()
    const shader = await api('GET', '/api/upscaler/shader/Anime4K_Upscale_CNN_x2_S')
    assert.equal(shader.status, 200)
    assert.equal(shader.text, r.EDGE_X2.text)
    assert.equal((await api('GET', '/api/upscaler/shader/Anime4K_Upscale_CNN_x2_L')).status, 404)
  })

  check(ctx, 'on a fresh configuration the player draws through the balanced chain, with its statistics', NEEDS, async () => {
    await use_site('anilibria')
    await update_config({ quality: 480 })
    const page = await ctx.browser.open('/')
    await page.getByTestId('nav-search').click()
    await page.getByTestId('catalog-search').fill('Стальной рассвет')
    await page.getByTestId('catalog-search').press('Enter')
    await page.getByTestId('catalog-cell').filter({ hasText: 'Стальной рассвет' }).first().click()
    await page.getByTestId('episode-row').first().click()
    await wait_playing(page, { beyond: 0.3 })
    const canvas = page.getByTestId('upscaler-canvas')
    await eventually('the upscaler runs', async () => (await canvas.getAttribute('data-status')) === 'running')
    assert.equal(await canvas.isVisible(), true)
    assert.deepEqual(await page.getByTestId('player-video').evaluate((v) => [v.clientWidth, v.clientHeight]), [1, 1], 'the video stays as a 1 px source')
    // INVERT then PING_PONG: four passes at the source's size.
    await eventually('the badge shows the output size', async () => (await page.getByTestId('upscaler-badge').count()) === 1)
    assert.equal(await text(page.getByTestId('upscaler-badge')), '320×180')
    await open_menu_page(page, 'upscaler')
    await eventually('the status line has the statistics', async () => /^4 passes · 320×180 · \d+ fps · [\d.]+ ms$/.test(await text(page.getByTestId('upscaler-status'))))
    assert.equal(await page.getByTestId('upscaler-toggle').isChecked(), true)
    await ctx.browser.screenshot('upscaler-balanced')
  })

  check(ctx, 'the performance profile doubles the picture, and a paused frame matches the reference', NEEDS, async () => {
    const page = ctx.page
    await page.locator('[data-testid="upscaler-profile"][data-id="performance"]').click()
    await eventually('two passes at twice the size', async () => /^2 passes · 640×360 · /.test(await text(page.getByTestId('upscaler-status'))))
    assert.equal(await text(page.getByTestId('upscaler-badge')), '640×360')
    assert.equal((await api('GET', '/api/settings')).json.player.upscaler.model, 'Performance', 'the profile is saved')
    await page.getByTestId('player-play').click()
    await eventually('paused', async () => (await video_state(page)).paused)
    await ctx.browser.screenshot('upscaler-performance')

    const r = await load_reference()
    const { source, output } = await frames(page)
    const passes = r.parse_hook_passes(r.EDGE_X2.text)
    const expected = r.reference_frame(passes, r.EDGE_X2.hooks, r.image_from_rgba8(source.w, source.h, source.data)).canvas
    const { worst, off_share } = compare(expected, output)
    // Half-float targets and the final rounding may put a channel one level off, no more.
    assert.ok(worst <= 2, `a channel is ${worst} levels off the reference (${(off_share * 100).toFixed(2)} % more than 3 off)`)
  })

  check(ctx, 'switching the upscaler off shows the video itself; on again, it runs again', NEEDS, async () => {
    const page = ctx.page
    await page.getByTestId('upscaler-toggle').uncheck()
    const canvas = page.getByTestId('upscaler-canvas')
    await eventually('the canvas is hidden', async () => !(await canvas.isVisible()))
    assert.equal(await canvas.getAttribute('data-status'), 'off')
    assert.equal(await page.getByTestId('upscaler-badge').count(), 0)
    assert.equal(await page.getByTestId('upscaler-status').count(), 0)
    assert.ok((await page.getByTestId('player-video').evaluate((v) => v.clientWidth)) > 100, 'the video fills the player again')
    assert.equal((await api('GET', '/api/settings')).json.player.upscaler.enabled, false)
    await page.getByTestId('upscaler-toggle').check()
    await eventually('running again', async () => (await canvas.getAttribute('data-status')) === 'running')
    assert.equal(await canvas.isVisible(), true)
  })

  check(ctx, 'a network the server does not have turns the upscaler off with the error shown', NEEDS, async () => {
    const page = ctx.page
    await page.locator('[data-testid="upscaler-profile"][data-id="quality"]').click()
    const error = page.getByTestId('upscaler-error')
    await error.waitFor()
    assert.equal(await text(error), 'Upscaler: The upscaler is off: the shaders of the “quality” profile are not installed (Anime4K_Restore_CNN_M)')
    assert.equal(await page.locator('[data-testid="upscaler-profile"][data-id="quality"]').getAttribute('data-available'), '0')
    await eventually('the video is shown directly', async () => !(await page.getByTestId('upscaler-canvas').isVisible()))
    assert.ok((await page.getByTestId('player-video').evaluate((v) => v.clientWidth)) > 100)
  })
})
