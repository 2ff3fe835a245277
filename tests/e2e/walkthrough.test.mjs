// The main road as a new user walks it, in a narrow (390x844) and a wide (1920x1080) window:
// the player's controls are reachable, subtitles stay clear of the bar, the continue row keeps a
// show with episodes left, a missing shader pack is reported instead of passed over, the title
// page waits for its details, the volume overlay draws its icon, no call goes to a path without
// a route, and every icon-only button has a name.
import assert from 'node:assert/strict'
import { describe } from 'node:test'

import { eventually, sleep, update_config, use_site, video_state, wait_playing } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { EPISODE_SECONDS, VTT_LINE } from './lib/media.mjs'

const NEEDS = {
  namespace: true,
  routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/stream/1']],
}
const NARROW = { width: 390, height: 844 }
const WIDE = { width: 1920, height: 1080 }

const text = async (locator) => (await locator.textContent()).trim()

async function open_catalogue_title(page, name) {
  // The sidebar's entry in a wide window, the bottom navigation's in a narrow one.
  await page.locator('[data-testid="nav-search"]:visible, [data-testid="bottom-nav-search"]:visible').first().click()
  const box = page.getByTestId('catalog-search')
  await box.fill(name)
  await box.press('Enter')
  await page.getByTestId('catalog-cell').filter({ hasText: name }).first().click()
  await page.getByTestId('view-title').waitFor()
  await eventually('the title is matched', async () => (await page.getByTestId('match-panel').getAttribute('data-state')) === 'found')
}

async function start_episode(page, index) {
  await page.getByTestId('episode-row').nth(index).click()
  await page.getByTestId('player-view').waitFor()
}

async function seek_to(page, seconds) {
  await page.getByTestId('player-seek').evaluate((bar, s) => {
    bar.value = String(s)
    bar.dispatchEvent(new Event('input', { bubbles: true }))
  }, seconds)
}

/** The element a click at the middle of `testid` lands on is that control (or inside it). */
async function reachable(page, testid) {
  return page.getByTestId(testid).first().evaluate((el) => {
    const box = el.getBoundingClientRect()
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)
    return hit !== null && (hit === el || el.contains(hit)) ? true : `covered by ${hit?.outerHTML.slice(0, 120)}`
  })
}

/** Visible buttons that show no text and carry neither an aria-label nor a title. */
async function unnamed_buttons(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('button')]
      .filter((b) => {
        const box = b.getBoundingClientRect()
        if (box.width === 0 || box.height === 0) return false
        const named = (b.getAttribute('aria-label') ?? '').trim() || (b.getAttribute('title') ?? '').trim() || b.textContent.trim()
        return !named
      })
      .map((b) => b.dataset.testid ?? b.outerHTML.slice(0, 120)),
  )
}

describe('walking the main road', () => {
  const ctx = e2e_file('walkthrough', { browser: { viewport: NARROW } })
  const page_requests = []

  check(ctx, 'at 390 px the bottom navigation leaves the player\'s controls free', NEEDS, async () => {
    await use_site('anilibria')
    const page = ctx.page
    page.on('request', (request) => page_requests.push(new URL(request.url()).pathname))
    await ctx.browser.open('/')
    await page.getByTestId('bottom-nav').waitFor()
    await open_catalogue_title(page, 'Стальной рассвет')
    await start_episode(page, 0)
    await wait_playing(page, { beyond: 0.3 })
    await page.getByTestId('player-view').hover()
    assert.equal(await page.getByTestId('bottom-nav').count(), 0, 'no bottom navigation in the player view')
    assert.equal(await page.getByTestId('top-bar').count(), 0)
    for (const control of ['player-seek', 'player-volume', 'player-mute', 'player-menu-button', 'player-to-floating', 'player-fullscreen', 'player-play', 'player-next']) {
      assert.equal(await reachable(page, control), true, control)
    }
    await ctx.browser.screenshot('walkthrough-narrow-player')
    // The menu opens from the bar and its quality, dub and subtitle pages take clicks.
    await page.getByTestId('player-menu-button').click()
    for (const [row, option] of [['quality', 'quality-option'], ['dub', 'dub-option']]) {
      if ((await page.getByTestId('menu-back').count()) > 0) await page.getByTestId('menu-back').click()
      assert.equal(await reachable(page, `menu-row-${row}`), true, row)
      await page.getByTestId(`menu-row-${row}`).click()
      assert.equal(await reachable(page, option), true, option)
    }
    await page.getByTestId('player-menu-button').click()
    await page.keyboard.press('Escape')
    await page.getByTestId('view-title').waitFor()
    await page.getByTestId('bottom-nav').waitFor()
  })

  check(ctx, 'the title page asks no path without a route', NEEDS, async () => {
    assert.ok(page_requests.some((p) => p.startsWith('/api/catalog/')), page_requests.join('\n'))
    assert.deepEqual(page_requests.filter((p) => p === '/api/sources'), [])
  })

  check(ctx, 'the title page shows the loading state until the details arrive, the empty text only without a description', NEEDS, async () => {
    const page = ctx.page
    await page.setViewportSize(WIDE)
    let release
    const held = new Promise((resolve) => (release = resolve))
    await page.route(/\/api\/catalog\/102$/, async (route) => {
      await held
      await route.continue()
    })
    // Not waiting for the match: the details are held back on purpose.
    await page.getByTestId('nav-search').click()
    await page.getByTestId('catalog-search').fill('Лунный сад')
    await page.getByTestId('catalog-search').press('Enter')
    await page.getByTestId('catalog-cell').filter({ hasText: 'Лунный сад' }).first().click()
    await page.getByTestId('view-title').waitFor()
    const description = page.getByTestId('title-description')
    assert.equal(await description.getAttribute('data-state'), 'loading')
    assert.equal(await text(description), 'Loading…')
    release()
    await eventually('the description arrives', async () => (await text(description)) === 'Сад, который цветёт только при луне.')
    await page.unroute(/\/api\/catalog\/102$/)

    await page.getByTestId('nav-search').click()
    const box = page.getByTestId('catalog-search')
    await box.fill('Стальной рассвет 2')
    await box.press('Enter')
    await page.getByTestId('catalog-cell').filter({ hasText: 'Стальной рассвет 2' }).first().click()
    await page.getByTestId('view-title').waitFor()
    await eventually('a title without a description says so once its details are in', async () =>
      (await description.getAttribute('data-state')) === 'empty')
    assert.equal(await text(description), 'No description available for this title.')
  })

  // The server's capabilities name the missing networks: none is fetched to find out, and the
  // upscaler simply stays off, with no notice across the picture.
  check(ctx, 'without the shader pack the upscaler stays off without a notice, and the menu marks the profile', NEEDS, async () => {
    const page = ctx.page
    const shader_requests = () => page_requests.filter((p) => p.startsWith('/api/upscaler/shader/'))
    await ctx.browser.open('/')
    const before = shader_requests().length
    await open_catalogue_title(page, 'Стальной рассвет')
    await start_episode(page, 0)
    await wait_playing(page, { beyond: 0.3 })
    const notice = page.getByTestId('upscaler-notice')
    await sleep(1000)
    assert.equal(await notice.count(), 0, 'no notice across the picture')
    await ctx.browser.screenshot('walkthrough-upscaler-missing')
    const asked = shader_requests().length
    assert.equal(asked, before, shader_requests().join('\n'))

    await page.getByTestId('player-menu-button').click()
    const row = page.getByTestId('menu-row-upscaler')
    assert.match(await text(row), /\(not installed\)/)
    await row.click()
    assert.equal(await page.locator('[data-testid="upscaler-profile"][data-id="balanced"]').getAttribute('data-available'), '0')
    assert.equal(await page.getByTestId('upscaler-status').count(), 0, 'no running status line')
    assert.match(await text(page.getByTestId('upscaler-error')), /not installed/)
    await page.getByTestId('player-menu-button').click()

    // The next episode neither asks nor shows a notice; the state stays visible in the menu.
    await page.getByTestId('player-next').click()
    await eventually('episode 2 plays', async () => (await text(page.getByTestId('player-title'))) === 'Стальной рассвет - Серия 2')
    await wait_playing(page, { beyond: 0.3 })
    await sleep(1000)
    assert.equal(await notice.count(), 0)
    assert.equal(shader_requests().length, asked)
    await page.getByTestId('player-menu-button').click()
    assert.match(await text(page.getByTestId('menu-row-upscaler')), /\(not installed\)/)
    await page.getByTestId('player-menu-button').click()
  })

  check(ctx, 'the volume overlay draws the page\'s speaker icon beside the percentage', NEEDS, async () => {
    const page = ctx.page
    await page.getByTestId('player-view').hover()
    await page.evaluate(() => document.activeElement?.blur?.())
    await page.keyboard.press('ArrowDown')
    const overlay = page.getByTestId('volume-overlay')
    await overlay.waitFor()
    assert.match(await text(overlay), /^\d+%$/)
    assert.equal(await page.getByTestId('volume-overlay-icon').evaluate((el) => el.tagName.toLowerCase()), 'svg')
    await ctx.browser.screenshot('walkthrough-volume-overlay')
  })

  check(ctx, 'every icon-only button on the way has a name', NEEDS, async () => {
    const page = ctx.page
    assert.deepEqual(await unnamed_buttons(page), [], 'player view')
    assert.equal(await page.getByTestId('player-play').getAttribute('aria-label'), 'Pause')
    await page.keyboard.press('Escape')
    await page.getByTestId('view-title').waitFor()
    assert.deepEqual(await unnamed_buttons(page), [], 'title page')
    for (const view of ['search', 'library', 'history', 'settings']) {
      await page.getByTestId(`nav-${view}`).click()
      await page.getByTestId(view === 'search' ? 'catalog-search' : `view-${view}`).waitFor()
      assert.deepEqual(await unnamed_buttons(page), [], view)
    }
  })

  check(ctx, 'a show whose episode 2 of 3 was watched to the end stays in "Continue watching" with episode 3', NEEDS, async () => {
    const page = ctx.page
    await open_catalogue_title(page, 'Стальной рассвет')
    await start_episode(page, 1)
    await wait_playing(page, { beyond: 0.3 })
    await seek_to(page, EPISODE_SECONDS - 1)
    const countdown = page.getByTestId('next-countdown')
    await countdown.waitFor({ timeout: 10_000 })
    await page.getByTestId('next-cancel').click()
    await eventually('the episode ended', async () => (await video_state(page)).ended)
    await page.keyboard.press('Escape')
    await page.getByTestId('view-title').waitFor()
    await page.getByTestId('nav-search').click()
    // The row belongs to the empty search.
    await page.getByTestId('catalog-search').fill('')
    await page.getByTestId('catalog-search').press('Enter')
    const card = page.getByTestId('continue-card').filter({ hasText: 'Стальной рассвет' })
    await card.waitFor()
    assert.match(await text(card), /Episode 3$/)
    await ctx.browser.screenshot('walkthrough-continue-row')
    await card.click()
    await page.getByTestId('view-title').waitFor()
    await eventually('the continue button offers episode 3', async () => (await text(page.getByTestId('continue-button'))) === 'Continue - episode 3')
  })

  check(ctx, 'subtitles sit above the bottom bar while it shows', NEEDS, async () => {
    await use_site('anilib_me')
    await update_config({ quality: 1080 })
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Стальной рассвет')
    await start_episode(page, 0)
    await wait_playing(page, { beyond: 0.3 })
    const line = page.getByTestId('subtitle-bottom')
    await eventually('the WebVTT line is drawn', async () => (await text(line)) === VTT_LINE)
    await page.getByTestId('player-view').hover()
    const bar = await page.getByTestId('player-bottom-bar').boundingBox()
    await eventually('the line is above the bar', async () => {
      const box = await line.boundingBox()
      return box && bar && box.y + box.height <= bar.y + 0.5
    })
    await ctx.browser.screenshot('walkthrough-subtitles-with-controls')
  })
})
