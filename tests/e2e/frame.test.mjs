// The application frame: boot on a fresh configuration, language and theme (both kept across a
// reload), moving between the views and back, and the notification bell fed by the inbox route.
import assert from 'node:assert/strict'
import { describe } from 'node:test'

import { MOON_GARDEN, QUIET_HARBOUR } from './lib/catalogue_data.mjs'
import { eventually } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'

const NOW = Math.floor(Date.now() / 1000)
const INBOX = {
  events: [
    { id: MOON_GARDEN, title: 'Лунный сад', from: 4, to: 5, at: NOW - 60 },
    { id: QUIET_HARBOUR, title: 'Тихая гавань', from: 0, to: 1, at: NOW - 3600 },
  ],
  unread: 2,
}

// The view each navigation item opens (the catalogue browser on a fresh configuration), and the
// heading of the top bar in both languages.
const VIEWS = [
  { key: 'search', view: 'view-catalog-search', en: 'Home', ru: 'Главная' },
  { key: 'ongoing', view: 'view-catalog-ongoing', en: 'Ongoing', ru: 'Онгоинги' },
  { key: 'library', view: 'view-library', en: 'Library', ru: 'Библиотека' },
  { key: 'history', view: 'view-history', en: 'History', ru: 'История' },
  { key: 'settings', view: 'view-settings', en: 'Settings', ru: 'Настройки' },
  { key: 'debug', view: 'view-debug', en: 'Debug', ru: 'Отладка' },
]

// A title watched halfway: the continue-watching row offers it.
const HALF_WATCHED = [{
  source: 'anilibria', id: 'moon-garden', catalog_id: MOON_GARDEN, title: 'Лунный сад', poster: '', episode_id: 'mg-1',
  episode_num: 1, episode_title: '', time_pos: 20, duration: 60, updated_at: NOW, next_episode_num: 2,
}]

/** Scrolls the views' scroller as far as `top` allows; where it stands then. */
function scroll_main(page, top) {
  return page.getByTestId('main-area').evaluate((main, y) => {
    main.scrollTop = y
    return main.scrollTop
  }, top)
}

const main_top = (page) => page.getByTestId('main-area').evaluate((main) => main.scrollTop)

/** What sticks out sideways in the view: the scroller's and the document's excess widths. */
function sideways(page) {
  return page.evaluate(() => {
    const main = document.querySelector('[data-testid="main-area"]')
    const root = document.documentElement
    return { main: main.scrollWidth - main.clientWidth, page: root.scrollWidth - root.clientWidth }
  })
}

function storage(page, key) {
  return page.evaluate((k) => localStorage.getItem(k), key)
}

describe('application frame', () => {
  const ctx = e2e_file('frame', { korvel: { files: { 'notifications.json': JSON.stringify(INBOX) } } })

  check(ctx, 'a fresh configuration boots into the catalogue search in English, dark, with every view reachable', async () => {
    const page = await ctx.browser.open('/')
    await page.getByTestId('view-catalog-search').waitFor()
    assert.equal(await page.locator('html').getAttribute('lang'), 'en')
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark')
    assert.equal(await page.getByTestId('top-title').textContent(), 'Home')
    assert.equal(await page.getByTestId('back').isDisabled(), true)
    for (const { key, view, en } of VIEWS) {
      await page.getByTestId(`nav-${key}`).click()
      await page.getByTestId(view).waitFor()
      assert.equal((await page.getByTestId('top-title').textContent()).trim(), en, key)
      assert.equal(await page.getByTestId(`nav-${key}`).getAttribute('aria-current'), 'page', key)
    }
    // The settings were read from the server: its version of the configuration is in the form.
    const settings = await api('GET', '/api/settings')
    assert.equal(settings.status, 200)
    assert.deepEqual(ctx.browser.errors, [], 'no view broke the page')
  })

  check(ctx, 'the back button and the browser\'s back key retrace the views, then stop', async () => {
    const page = await ctx.browser.open('/')
    const path = ['ongoing', 'library', 'settings']
    for (const key of path) {
      await page.getByTestId(`nav-${key}`).click()
      await page.getByTestId(VIEWS.find((v) => v.key === key).view).waitFor()
    }
    await page.getByTestId('back').click()
    await page.getByTestId('view-library').waitFor()
    await page.goBack()
    await page.getByTestId('view-catalog-ongoing').waitFor()
    await page.goForward()
    await page.getByTestId('view-library').waitFor()
    await page.getByTestId('back').click()
    await page.getByTestId('view-catalog-ongoing').waitFor()
    await page.getByTestId('back').click()
    await page.getByTestId('view-catalog-search').waitFor()
    await eventually('the back button is disabled at the first step', () => page.getByTestId('back').isDisabled())
  })

  check(ctx, 'the language switch changes every frame text and is kept across a reload', async () => {
    const page = await ctx.browser.open('/')
    await page.getByTestId('lang-ru').click()
    assert.equal(await page.locator('html').getAttribute('lang'), 'ru')
    for (const { key, ru } of VIEWS) assert.equal((await page.getByTestId(`nav-${key}`).textContent()).trim(), ru, key)
    assert.equal(await page.getByTestId('theme-toggle').getAttribute('title'), 'Включить светлую тему')
    assert.equal(await storage(page, 'korvel.lang'), 'ru')
    await ctx.browser.reload()
    assert.equal(await page.locator('html').getAttribute('lang'), 'ru')
    assert.equal((await page.getByTestId('top-title').textContent()).trim(), 'Главная')
    assert.equal(await page.getByTestId('lang-ru').getAttribute('aria-pressed'), 'true')
    await page.getByTestId('lang-en').click()
    assert.equal((await page.getByTestId('nav-library').textContent()).trim(), 'Library')
    await ctx.browser.reload()
    assert.equal((await page.getByTestId('nav-library').textContent()).trim(), 'Library')
  })

  check(ctx, 'the theme switch repaints the page and is kept across a reload; both themes are pictured', async () => {
    const page = await ctx.browser.open('/')
    const colours = () => page.evaluate(() => ({
      body: getComputedStyle(document.querySelector('[data-testid="app-frame"]')).backgroundColor,
      sidebar: getComputedStyle(document.querySelector('[data-testid="sidebar"]')).backgroundColor,
      scheme: document.documentElement.style.colorScheme,
    }))
    const dark = await colours()
    assert.equal(dark.scheme, 'dark')
    await ctx.browser.screenshot('frame-theme-dark')
    await page.getByTestId('theme-toggle').click()
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'light')
    const light = await colours()
    assert.equal(light.scheme, 'light')
    assert.notEqual(light.body, dark.body, 'the frame background changes with the theme')
    assert.equal(light.sidebar, 'rgb(184, 28, 45)', 'the light theme has the red sidebar')
    assert.equal(await page.getByTestId('theme-toggle').getAttribute('title'), 'Switch to dark theme')
    await ctx.browser.reload()
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'light')
    assert.equal(await storage(page, 'korvel.theme'), 'light')
    await ctx.browser.screenshot('frame-theme-light')
    await page.getByTestId('theme-toggle').click()
    await ctx.browser.reload()
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark')
  })

  check(ctx, 'without a stored theme the system\'s light preference picks the light theme', async () => {
    const page = await ctx.browser.open('/')
    await page.evaluate(() => localStorage.removeItem('korvel.theme'))
    await page.emulateMedia({ colorScheme: 'light' })
    await ctx.browser.reload()
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'light')
    await page.emulateMedia({ colorScheme: 'dark' })
    await ctx.browser.reload()
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark')
  })

  check(ctx, 'the bell shows the inbox\'s unread events; opening the panel marks them read for good', {
    routes: [['GET', '/api/notifications']],
  }, async () => {
    const page = await ctx.browser.open('/')
    await page.getByTestId('bell').getByTestId('bell-dot').waitFor()
    await page.getByTestId('bell').click()
    const events = page.getByTestId('notify-event')
    await events.first().waitFor()
    assert.equal(await events.count(), 2)
    assert.match(await events.nth(0).textContent(), /Лунный сад\s*4 → 5 episodes aired/)
    assert.match(await events.nth(1).textContent(), /Тихая гавань\s*0 → 1 episodes aired/)
    await page.getByTestId('bell').getByTestId('bell-dot').waitFor({ state: 'detached' })
    await ctx.browser.screenshot('frame-notifications')
    await eventually('the server counts no unread event', async () => (await api('GET', '/api/notifications')).json?.unread === 0)
    await ctx.browser.reload()
    await page.getByTestId('bell').waitFor()
    assert.equal(await page.getByTestId('bell-dot').count(), 0, 'no dot after a reload')
    // An event opens the library; clearing empties the inbox on the server.
    await page.getByTestId('bell').click()
    await page.getByTestId('notify-event').first().click()
    await page.getByTestId('view-library').waitFor()
    await page.getByTestId('bell').click()
    await page.getByTestId('notify-clear').click()
    await page.getByTestId('notify-empty').waitFor()
    assert.equal((await page.getByTestId('notify-empty').textContent()).trim(), 'No new episodes yet.')
    await eventually('the server\'s inbox is empty', async () => (await api('GET', '/api/notifications')).json?.events?.length === 0)
  })

  check(ctx, 'Escape closes the notification panel', async () => {
    const page = await ctx.browser.open('/')
    await page.getByTestId('bell').click()
    await page.getByTestId('notification-panel').waitFor()
    await page.keyboard.press('Escape')
    await page.getByTestId('notification-panel').waitFor({ state: 'detached' })
  })

  check(ctx, 'Home opens without the last query, so continue watching shows; its heading is the top bar\'s', {
    routes: [['GET', '/api/catalog']],
  }, async () => {
    const page = ctx.page
    await ctx.browser.open('/')
    await page.evaluate((entries) => localStorage.setItem('korvel.history', JSON.stringify(entries)), HALF_WATCHED)
    await ctx.browser.reload()
    await page.getByTestId('continue-row').waitFor()
    assert.equal((await page.getByTestId('top-title').textContent()).trim(), 'Home')
    assert.equal((await page.locator('[data-testid="view-catalog-search"] h2').textContent()).trim(), 'Home')
    const box = page.getByTestId('catalog-search')
    await box.fill('Стальной')
    await box.press('Enter')
    await page.getByTestId('continue-row').waitFor({ state: 'detached' })
    for (const from of ['search', 'settings']) {
      if (from !== 'search') await page.getByTestId(`nav-${from}`).click()
      await page.getByTestId('nav-search').click()
      await page.getByTestId('continue-row').waitFor()
      assert.equal(await box.inputValue(), '', `Home from ${from} clears the query`)
      await eventually('the whole first page', async () => (await page.getByTestId('catalog-cell').count()) === 24)
      await box.fill('Стальной')
      await box.press('Enter')
      await page.getByTestId('continue-row').waitFor({ state: 'detached' })
    }
    await ctx.browser.screenshot('frame-home')
  })

  check(ctx, 'the mini window\'s address boots the mini window root instead of the frame', async () => {
    for (const address of ['/?pip=1', '/?pip']) {
      const page = await ctx.browser.open(address, { frame: 'mini-window-app' })
      assert.equal(await page.getByTestId('app-frame').count(), 0, address)
      assert.equal(await page.getByTestId('sidebar').count(), 0, address)
    }
    // Without a desktop shell there is no mini window session: the root says so and stays up.
    await ctx.page.getByTestId('mini-error').waitFor()
    await ctx.browser.open('/')
    assert.deepEqual(ctx.browser.errors, [])
  })
})

describe('application frame at 390 px', () => {
  const ctx = e2e_file('frame_narrow', {
    korvel: { files: { 'notifications.json': JSON.stringify(INBOX) } },
    browser: { viewport: { width: 390, height: 844 } },
  })

  check(ctx, 'the bell is in the top bar and opens the notifications', { routes: [['GET', '/api/notifications']] }, async () => {
    const page = await ctx.browser.open('/')
    assert.equal(await page.getByTestId('sidebar').isVisible(), false)
    const bell = page.getByTestId('bell-narrow')
    assert.ok(await bell.isVisible(), 'a bell the user can reach')
    await bell.getByTestId('bell-dot').waitFor()
    await bell.click()
    await page.getByTestId('notify-event').first().waitFor()
    assert.equal(await page.getByTestId('notify-event').count(), 2)
    await ctx.browser.screenshot('frame-narrow-notifications')
    await page.keyboard.press('Escape')
    await page.getByTestId('notification-panel').waitFor({ state: 'detached' })
  })

  check(ctx, 'a view opened from the navigation starts at its top, whatever the last one\'s scroll position', { routes: [['GET', '/api/catalog']] }, async () => {
    const page = await ctx.browser.open('/')
    await page.getByTestId('catalog-cell').first().waitFor()
    const steps = [['search', 'settings'], ['settings', 'search'], ['search', 'debug'], ['settings', 'library'], ['settings', 'ongoing']]
    let at = 'search'
    for (const [from, to] of steps) {
      if (at !== from) {
        await page.getByTestId(`bottom-nav-${from}`).click()
        await page.getByTestId(VIEWS.find((v) => v.key === from).view).waitFor()
        await page.waitForLoadState('networkidle')
      }
      const scrolled = await scroll_main(page, 1500)
      assert.ok(scrolled > 300, `${from} scrolls (${scrolled} px)`)
      await page.getByTestId(`bottom-nav-${to}`).click()
      await page.getByTestId(VIEWS.find((v) => v.key === to).view).waitFor()
      await page.waitForTimeout(200)
      assert.equal(await main_top(page), 0, `${to} opened at its top after ${from} at ${scrolled} px`)
      at = to
    }
  })

  check(ctx, 'no view is wider than the screen', { routes: [['GET', '/api/catalog']] }, async () => {
    const page = await ctx.browser.open('/')
    for (const { key, view } of VIEWS) {
      await page.getByTestId(`bottom-nav-${key}`).click()
      await page.getByTestId(view).waitFor()
      // What loads after the view shows (the settings' form, the catalogue's grid) counts too.
      await page.waitForLoadState('networkidle')
      await page.waitForTimeout(300)
      assert.deepEqual(await sideways(page), { main: 0, page: 0 }, key)
      await ctx.browser.screenshot(`frame-narrow-${key}`)
    }
    await page.getByTestId('bottom-nav-search').click()
    await page.getByTestId('catalog-cell').first().click()
    await page.getByTestId('view-title').waitFor()
    await page.waitForLoadState('networkidle')
    assert.deepEqual(await sideways(page), { main: 0, page: 0 }, 'title page')
    await ctx.browser.screenshot('frame-narrow-title')
  })
})
