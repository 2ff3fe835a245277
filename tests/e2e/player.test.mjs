// The web player on the fixture world's streams through the local proxy: HLS from AniLibria in
// two qualities, MP4 files from AniLib with a WebVTT and an ASS track; seeking, the quality and
// dub menus, subtitles, the skip button fed by an intercepted skip-times answer, and the
// countdown to the next episode.
import assert from 'node:assert/strict'
import { describe } from 'node:test'

import { STEEL_DAWN } from './lib/catalogue_data.mjs'
import { eventually, update_config, use_site, video_state, wait_playing } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'
import { ASS_LINE, EPISODE_SECONDS, VTT_LINE } from './lib/media.mjs'

const OPENING = { start: 2, end: 14 }
const NEEDS = {
  namespace: true,
  routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/stream/1']],
}

async function open_catalogue_title(page, name) {
  await page.getByTestId('nav-search').click()
  const box = page.getByTestId('catalog-search')
  await box.fill(name)
  await box.press('Enter')
  await page.getByTestId('catalog-cell').filter({ hasText: name }).first().click()
  await page.getByTestId('view-title').waitFor()
  await eventually('the title is matched', async () => (await page.getByTestId('match-panel').getAttribute('data-state')) === 'found')
}

async function start_episode(page, index) {
  const row = page.getByTestId('episode-row').nth(index)
  await row.waitFor()
  await row.click()
  await page.getByTestId('player-view').waitFor()
}

/** Drags the seek bar to `seconds`, as the pointer does: the range's value, then its input event. */
async function seek_bar_to(page, seconds) {
  await page.getByTestId('player-seek').evaluate((bar, s) => {
    bar.value = String(s)
    bar.dispatchEvent(new Event('input', { bubbles: true }))
  }, seconds)
}

async function open_menu_page(page, row) {
  if ((await page.getByTestId('player-menu').count()) === 0) await page.getByTestId('player-menu-button').click()
  if ((await page.getByTestId('menu-back').count()) > 0) await page.getByTestId('menu-back').click()
  await page.getByTestId(`menu-row-${row}`).click()
}

async function close_menu(page) {
  if ((await page.getByTestId('player-menu').count()) > 0) await page.getByTestId('player-menu-button').click()
}

const text = async (locator) => (await locator.textContent()).trim()

describe('web player', () => {
  const ctx = e2e_file('player', {
    browser: { skip_times: (id, episode) => (id === String(STEEL_DAWN) && episode === 1 ? OPENING : null), viewport: { width: 1920, height: 1080 } },
  })

  check(ctx, 'an HLS episode plays through the proxy with its title, dub and quality shown', NEEDS, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Стальной рассвет')
    await start_episode(page, 0)
    const state = await wait_playing(page, { beyond: 0.3 })
    assert.equal(await text(page.getByTestId('player-title')), 'Стальной рассвет - Серия 1')
    assert.equal(await text(page.getByTestId('player-badge')), 'Aniliberty · 720p')
    assert.equal(await text(page.getByTestId('player-episodes-button')), '1/3')
    assert.equal(state.height, 270, 'the 720 video is the one playing')
    assert.ok(Math.abs(state.duration - EPISODE_SECONDS) < 0.5, `duration ${state.duration}`)
    assert.equal(await text(page.getByTestId('player-duration')), '1:00')
    await ctx.browser.screenshot('player-hls')
  })

  // This configuration folder has no shader pack, as a fresh install has none.
  check(ctx, 'without the shader pack the upscaler stays off without a banner, its profiles marked from the start', NEEDS, async () => {
    const page = ctx.page
    await page.waitForTimeout(1000)
    assert.equal(await page.getByTestId('upscaler-notice').count(), 0, 'no banner across the picture')
    assert.equal(await page.getByTestId('upscaler-canvas').getAttribute('data-status'), 'unavailable')
    const asked = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname))
    assert.deepEqual(asked.filter((p) => p.startsWith('/api/upscaler/shader/')), [], 'no network fetched to learn it is missing')
    assert.equal(asked.filter((p) => p === '/api/player').length, 1, 'one capabilities request')
    await page.getByTestId('player-menu-button').click()
    const row = page.getByTestId('menu-row-upscaler')
    assert.equal(await text(row.getByTestId('menu-row-note')), '(not installed)')
    const fits = await row.getByTestId('menu-row-note').evaluate((note) => {
      const r = note.getBoundingClientRect()
      const box = note.closest('button').getBoundingClientRect()
      return r.width > 0 && note.scrollWidth <= note.clientWidth + 1 && r.right <= box.right
    })
    assert.ok(fits, 'the row shows "(not installed)" whole')
    await ctx.browser.screenshot('player-menu-no-pack')
    await page.setViewportSize({ width: 390, height: 844 })
    await ctx.browser.screenshot('player-menu-no-pack-narrow')
    await page.setViewportSize({ width: 1920, height: 1080 })
    await page.getByTestId('menu-row-upscaler').click()
    const marked = await page.getByTestId('upscaler-profile').evaluateAll((rows) => rows.map((r) => r.dataset.available))
    assert.ok(marked.length > 0 && marked.every((a) => a === '0'), `every profile is marked not installed (${marked})`)
    await page.getByTestId('player-menu-button').click()
  })

  check(ctx, 'the arrow keys and the seek bar move the position', NEEDS, async () => {
    const page = ctx.page
    await page.getByTestId('player-play').click()
    await eventually('paused', async () => (await video_state(page)).paused)
    const before = (await video_state(page)).time
    await page.keyboard.press('ArrowRight')
    await eventually('five seconds on', async () => Math.abs((await video_state(page)).time - (before + 5)) < 0.3)
    await page.keyboard.press('Shift+ArrowLeft')
    await eventually('ten seconds back, clamped at 0', async () => Math.abs((await video_state(page)).time - Math.max(0, before - 5)) < 0.3)
    await seek_bar_to(page, 9)
    await eventually('at 9 s', async () => Math.abs((await video_state(page)).time - 9) < 0.3)
    await eventually('the time label follows', async () => (await text(page.getByTestId('player-time'))) === '0:09')
    await page.getByTestId('player-play').click()
    await wait_playing(page, { beyond: 9.2 })
  })

  check(ctx, 'choosing 480 in the quality menu switches the stream and saves the preference', NEEDS, async () => {
    const page = ctx.page
    const id720 = await page.getByTestId('player-video').getAttribute('data-video-id')
    await open_menu_page(page, 'quality')
    const options = page.getByTestId('quality-option')
    assert.deepEqual(await options.evaluateAll((os) => os.map((o) => o.dataset.quality)), ['720', '480'])
    await page.locator('[data-testid="quality-option"][data-quality="480"]').click()
    await eventually('the 480 stream plays', async () => {
      const s = await video_state(page)
      return s.height === 180 && !s.paused && s.time > 0.3
    })
    assert.notEqual(await page.getByTestId('player-video').getAttribute('data-video-id'), id720)
    assert.equal(await text(page.getByTestId('player-badge')), 'Aniliberty · 480p')
    assert.equal(await page.locator('[data-testid="quality-option"][data-quality="480"]').getAttribute('data-chosen'), '1')
    await close_menu(page)
    const settings = await api('GET', '/api/settings')
    assert.equal((settings.json.config ?? settings.json).quality, 480)
  })

  check(ctx, 'a quality switch keeps the position', NEEDS, async () => {
    const page = ctx.page
    await seek_bar_to(page, 8)
    await eventually('at 8 s', async () => (await video_state(page)).time >= 8)
    await open_menu_page(page, 'quality')
    await page.locator('[data-testid="quality-option"][data-quality="720"]').click()
    await eventually('the 720 stream plays', async () => {
      const s = await video_state(page)
      return s.height === 270 && !s.paused && s.time > 0
    })
    const after = (await video_state(page)).time
    await close_menu(page)
    assert.ok(after >= 7.5, `the 720 stream went on from 8 s, not from ${after.toFixed(2)} s`)
  })

  check(ctx, 'the skip button shows inside the opening from the skip-times answer and jumps past it', NEEDS, async () => {
    const page = ctx.page
    assert.ok(ctx.browser.skip_lookups.some((u) => u.includes(`/v2/skip-times/${STEEL_DAWN}/1?types=op`)), ctx.browser.skip_lookups.join('\n'))
    await seek_bar_to(page, 16)
    await eventually('past the opening', async () => (await video_state(page)).time >= 16)
    await eventually('no button after the opening', async () => (await page.getByTestId('skip-button').count()) === 0)
    await seek_bar_to(page, 3)
    const button = page.getByTestId('skip-button')
    await button.waitFor()
    assert.equal(await text(button), 'Skip opening')
    await button.click()
    await eventually('at the opening\'s end', async () => (await video_state(page)).time >= OPENING.end - 0.1)
    await button.waitFor({ state: 'detached' })
  })

  check(ctx, 'at the end a countdown starts the next episode; cancelling it stays', NEEDS, async () => {
    const page = ctx.page
    await seek_bar_to(page, EPISODE_SECONDS - 1)
    const countdown = page.getByTestId('next-countdown')
    await countdown.waitFor({ timeout: 10_000 })
    assert.match(await text(countdown), /^Next episode in [45] s —\s*Серия 2/)
    await ctx.browser.screenshot('player-countdown')
    await eventually('the second episode plays', async () => (await text(page.getByTestId('player-title'))) === 'Стальной рассвет - Серия 2', { timeout: 10_000 })
    await wait_playing(page, { beyond: 0.3 })
    assert.equal(await text(page.getByTestId('player-episodes-button')), '2/3')
    // The first episode counts as watched in the history.
    const history = await page.evaluate(() => JSON.parse(localStorage.getItem('korvel.history') ?? '[]'))
    assert.equal(history[0].episode_num, 2)
    const progress = await page.evaluate(() => JSON.parse(localStorage.getItem('korvel.progress') ?? '{}'))
    assert.ok(Object.keys(progress).length >= 1, JSON.stringify(progress))

    await seek_bar_to(page, EPISODE_SECONDS - 1)
    await countdown.waitFor({ timeout: 10_000 })
    await page.getByTestId('next-cancel').click()
    await countdown.waitFor({ state: 'detached' })
    await new Promise((resolve) => setTimeout(resolve, 5500))
    assert.equal(await text(page.getByTestId('player-title')), 'Стальной рассвет - Серия 2', 'no episode change after cancelling')
  })

  check(ctx, 'the back key closes the player and returns to the title page', NEEDS, async () => {
    const page = ctx.page
    await page.keyboard.press('Escape')
    await page.getByTestId('view-title').waitFor()
    assert.equal(await page.getByTestId('player-view').count(), 0)
    // Episode 2 ran to its end: the continue button offers the one after it.
    assert.equal(await text(page.getByTestId('continue-button')), 'Continue - episode 3')
  })

  check(ctx, 'MP4 dubs carry a WebVTT and an ASS track, both shown as subtitle lines', NEEDS, async () => {
    await use_site('anilib_me')
    await update_config({ quality: 1080 })
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Стальной рассвет')
    await start_episode(page, 0)
    const state = await wait_playing(page, { beyond: 0.3 })
    assert.match(state.src, /^http:\/\/127\.0\.0\.1:10300\/api\/stream\/\d+$/, 'a direct file plays from the proxy address')
    assert.match(await text(page.getByTestId('player-badge')), /^Команда VTT · Animelib · 720p$/)
    const bottom = page.getByTestId('subtitle-bottom')
    await eventually('the WebVTT line is drawn', async () => (await text(bottom)) === VTT_LINE)
    await ctx.browser.screenshot('player-subtitles-vtt')
    assert.ok(ctx.world.seen('media', '/track.vtt').length > 0)

    await open_menu_page(page, 'subs')
    const labels = await page.getByTestId('subtitle-option').evaluateAll((os) => os.map((o) => o.dataset.label))
    assert.equal(labels.length, 2, `off and one track: ${labels}`)
    await open_menu_page(page, 'dub')
    await page.getByTestId('dub-option').filter({ hasText: 'Команда ASS' }).click()
    await eventually('the ASS line is drawn', async () => (await text(bottom)) === ASS_LINE, { timeout: 15_000 })
    assert.ok(ctx.world.seen('media', '/track.ass').length > 0)
    await close_menu(page)
    await ctx.browser.screenshot('player-subtitles-ass')

    await open_menu_page(page, 'subs')
    await page.locator('[data-testid="subtitle-option"][data-label="off"]').click()
    await eventually('no line without a track', async () => (await bottom.count()) === 0)
    assert.equal(await page.evaluate(() => localStorage.getItem('korvel.subs')), 'off')
    await close_menu(page)
  })

  check(ctx, 'a stream that fails gives way to the next quality; with none left the error is shown', NEEDS, async () => {
    await use_site('anilibria')
    await update_config({ quality: 1080 })
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Лунный сад')
    await start_episode(page, 0)
    const state = await wait_playing(page, { beyond: 0.3 })
    assert.equal(state.height, 180, 'the 480 stream plays after the 720 one failed')
    assert.equal(await text(page.getByTestId('player-badge')), 'Aniliberty · 480p')
    assert.equal(await page.getByTestId('player-error').count(), 0, 'no error while a stream plays')
    assert.ok(ctx.world.seen('media', '/missing720/').length > 0, 'the 720 stream was tried first')

    await page.getByTestId('player-next').click()
    const overlay = page.getByTestId('player-no-stream')
    await overlay.waitFor({ timeout: 20_000 })
    assert.equal(await text(page.getByTestId('player-unloadable')), 'The stream could not be loaded from the site.')
    assert.equal(await text(page.getByTestId('player-unloadable-hint')), 'Try another dub or quality, or try again.')
    assert.doesNotMatch(await text(overlay), /networkError|manifest/, 'no raw code')
    // Nothing plays: the play button says Play.
    const play = page.getByTestId('player-play')
    await eventually('the play button shows the true state', async () => (await play.getAttribute('data-state')) === 'paused')
    assert.equal(await play.getAttribute('aria-label'), 'Play')
    await ctx.browser.screenshot('player-no-stream')
    await page.setViewportSize({ width: 390, height: 844 })
    await ctx.browser.screenshot('player-no-stream-narrow')
    await page.setViewportSize({ width: 1920, height: 1080 })

    // Retry asks the site's streams again.
    const asked = ctx.world.seen('media').length
    await page.getByTestId('player-retry').click()
    await eventually('the streams are asked again', async () => ctx.world.seen('media').length > asked)
    await overlay.waitFor({ timeout: 20_000 })
    await page.getByTestId('player-unloadable').waitFor()
  })

  check(ctx, 'the media session shows the poster through the image proxy, which the page\'s policy lets in', NEEDS, async () => {
    const page = ctx.page
    await page.evaluate(() => {
      window.__csp = []
      document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`))
    })
    await page.getByTestId('player-prev').click()
    await wait_playing(page, { beyond: 0.3 })
    const artwork = await eventually('the media session has its metadata', () => page.evaluate(() => navigator.mediaSession?.metadata?.artwork?.map((a) => a.src) ?? null))
    assert.equal(artwork.length, 1)
    assert.match(artwork[0], /^http:\/\/127\.0\.0\.1:10300\/api\/img\?u=http%3A%2F%2F/)
    await page.waitForTimeout(500)
    assert.deepEqual(await page.evaluate(() => window.__csp), [], 'nothing refused by the policy')
  })
})
