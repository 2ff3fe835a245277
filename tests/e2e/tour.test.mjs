// The guided tour: on the first start it walks through its seven steps, opening the views they
// need and highlighting what exists; at its end the welcome is marked seen on the server, and it
// does not come back until it is replayed from the settings.
import assert from 'node:assert/strict'
import { describe } from 'node:test'

import { eventually, get_config } from './lib/flows.mjs'
import { Browser } from './lib/browser.mjs'
import { check, e2e_file } from './lib/harness.mjs'

// Step, its title, whether a highlight ring is expected, and the view on screen.
const STEPS = [
  { title: 'Welcome to Korvel', ring: false, view: 'view-catalog-search' },
  { title: null, ring: true, view: 'view-catalog-search' },
  // In catalogue mode the step highlights the catalogue's search box.
  { title: null, ring: true, view: 'view-catalog-search' },
  { title: null, ring: true, view: 'view-catalog-search' },
  { title: null, ring: true, view: 'view-settings' },
  { title: null, ring: true, view: 'view-settings' },
  { title: 'That’s it!', ring: false, view: 'view-settings' },
]

async function card_step(page) {
  return Number(await page.getByTestId('tour-card').getAttribute('data-step'))
}

describe('guided tour', () => {
  const ctx = e2e_file('tour', { browser: { tour: true } })

  check(ctx, 'the first start runs the tour from its welcome to its end', async () => {
    const page = await ctx.browser.open('/')
    const card = page.getByTestId('tour-card')
    await card.waitFor()
    assert.equal(await card.getAttribute('aria-label'), 'Welcome to Korvel')
    for (let i = 0; i < STEPS.length; i++) {
      const step = STEPS[i]
      await eventually(`step ${i + 1} is shown`, async () => (await card_step(page)) === i + 1)
      await page.getByTestId(step.view).waitFor()
      if (step.title) assert.equal((await page.getByTestId('tour-title').textContent()).trim(), step.title)
      await eventually(`step ${i + 1} ${step.ring ? 'highlights its target' : 'has no highlight'}`, async () =>
        (await card.getAttribute('data-highlight')) === (step.ring ? '1' : '0'))
      if (i === 1) await ctx.browser.screenshot('tour-navigation')
      if (i === 2) await ctx.browser.screenshot('tour-search')
      if (i === 0) assert.equal((await page.getByTestId('tour-next').textContent()).trim(), 'Show me around')
      if (i === STEPS.length - 1) {
        await page.getByTestId('tour-anilib').waitFor()
        await page.getByTestId('tour-shikimori').waitFor()
        assert.equal((await page.getByTestId('tour-next').textContent()).trim(), 'Start watching')
        assert.equal(await page.getByTestId('tour-skip').count(), 0, 'no skip on the last step')
        await ctx.browser.screenshot('tour-end')
      }
      await page.getByTestId('tour-next').click()
    }
    await page.getByTestId('guided-tour').waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => localStorage.getItem('korvel.tour_done')), '1')
    await eventually('the welcome is marked seen on the server', async () => (await get_config()).welcome_seen === true)
  })

  check(ctx, 'after its end the tour does not come back on a reload', async () => {
    const page = ctx.page
    await ctx.browser.reload()
    await page.getByTestId('sidebar').waitFor()
    await new Promise((resolve) => setTimeout(resolve, 500))
    assert.equal(await page.getByTestId('guided-tour').count(), 0)
  })

  check(ctx, 'replayed from the settings it starts again; Back, Enter and Escape steer it', async () => {
    const page = ctx.page
    await page.getByTestId('nav-settings').click()
    await page.getByTestId('settings-tour').click()
    await page.getByTestId('tour-card').waitFor()
    assert.equal(await card_step(page), 1)
    await page.keyboard.press('Enter')
    await eventually('Enter goes on', async () => (await card_step(page)) === 2)
    await page.getByTestId('tour-back').click()
    await eventually('Back goes back', async () => (await card_step(page)) === 1)
    await page.keyboard.press('Escape')
    await page.getByTestId('guided-tour').waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => localStorage.getItem('korvel.tour_done')), '1')
  })

  check(ctx, 'the closing card\'s Shikimori button ends the tour in the settings', async () => {
    const page = ctx.page
    await page.getByTestId('nav-library').click()
    await page.getByTestId('nav-settings').click()
    await page.getByTestId('settings-tour').click()
    for (let i = 1; i < STEPS.length; i++) {
      await eventually(`step ${i}`, async () => (await card_step(page)) === i)
      await page.getByTestId('tour-next').click()
    }
    await page.getByTestId('tour-shikimori-settings').click()
    await page.getByTestId('guided-tour').waitFor({ state: 'detached' })
    await page.getByTestId('view-settings').waitFor()
  })

  check(ctx, 'at 390 px the navigation step rings the bottom navigation and the search step the search box', async () => {
    const narrow = await new Browser({ name: 'tour-narrow', tour: true, viewport: { width: 390, height: 844 } }).start()
    try {
      // A fresh browser profile: the tour shows as on a first start.
      const page = await narrow.open('/')
      const card = page.getByTestId('tour-card')
      await card.waitFor()
      await page.getByTestId('tour-next').click()
      for (const [step, target] of [[2, 'bottom-nav'], [3, 'catalog-search']]) {
        await eventually(`step ${step} is shown`, async () => (await card_step(page)) === step)
        await eventually(`step ${step} rings ${target}`, async () => {
          if ((await card.getAttribute('data-highlight')) !== '1') return false
          const ring = await page.getByTestId('tour-ring').boundingBox()
          const box = await page.getByTestId(target).boundingBox()
          return ring && box && ring.x <= box.x && ring.y <= box.y && ring.x + ring.width >= box.x + box.width && ring.y + ring.height >= box.y + box.height
        })
        // The step stays until the user goes on: it is not passed over as a missing target.
        await new Promise((resolve) => setTimeout(resolve, 1500))
        assert.equal(await card_step(page), step)
        await narrow.screenshot(`tour-narrow-step-${step}`)
        await page.getByTestId('tour-next').click()
      }
    } finally {
      await narrow.close()
    }
  })

  check(ctx, 'the site step\'s card leaves the default quality row in view, wide and narrow', async () => {
    for (const viewport of [{ width: 1920, height: 1080 }, { width: 390, height: 844 }]) {
      const browser = await new Browser({ name: `tour-site-${viewport.width}`, tour: true, viewport }).start()
      try {
        const page = await browser.open('/')
        const card = page.getByTestId('tour-card')
        await card.waitFor()
        for (let i = 1; i < 5; i++) {
          await eventually(`step ${i}`, async () => (await card_step(page)) === i)
          await page.getByTestId('tour-next').click()
        }
        await eventually('the site step rings its row', async () => (await card_step(page)) === 5 && (await card.getAttribute('data-highlight')) === '1')
        await page.waitForTimeout(300)
        const box = await card.boundingBox()
        const quality = await page.getByTestId('settings-section-quality').boundingBox()
        const overlap = box.x < quality.x + quality.width && quality.x < box.x + box.width && box.y < quality.y + quality.height && quality.y < box.y + box.height
        assert.equal(overlap, false, `at ${viewport.width} px the card ${JSON.stringify(box)} covers the quality row ${JSON.stringify(quality)}`)
        await browser.screenshot(`tour-site-${viewport.width}`)
      } finally {
        await browser.close()
      }
    }
  })
})
