// The library and history views: tabs and search over entries seeded through the library route,
// export to a file and import of that file back, and the history that watching an episode leaves.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { describe } from 'node:test'

import { MOON_GARDEN, QUIET_HARBOUR, STEEL_DAWN, STEEL_DAWN_2, title } from './lib/catalogue_data.mjs'
import { eventually, use_site, wait_playing } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'
import { E2E_BUILD } from './lib/paths.mjs'

const LIBRARY = [['GET', '/api/library']]
const text = async (locator) => (await locator.textContent()).trim()

// Seeded entries: status and marks.
const SEED = [
  { id: STEEL_DAWN, status: 'watching', liked: true, favorite: false },
  { id: MOON_GARDEN, status: 'planned', liked: false, favorite: true },
  { id: QUIET_HARBOUR, status: 'completed', liked: true, favorite: true },
  { id: STEEL_DAWN_2, status: 'planned', liked: false, favorite: false },
  { id: 205, status: 'dropped', liked: false, favorite: false },
  { id: 206, status: null, liked: true, favorite: false },
]

function entry_of({ id, status, liked, favorite }) {
  const t = title(id)
  return {
    id, title: t.russian, name: t.name, poster: '', poster_full: '', kind: t.kind, year: t.year, score: t.score || null,
    episodes: t.episodes, episodes_aired: t.episodes_aired, status, liked, favorite,
  }
}

async function seed() {
  for (const e of SEED) {
    const answer = await api('PUT', `/api/library/${e.id}`, entry_of(e))
    assert.equal(answer.status, 200, answer.text)
  }
}

async function card_titles(page) {
  return page.getByTestId('library-card').evaluateAll((cards) => cards.map((c) => c.querySelector('.line-clamp-2').textContent.trim()))
}

describe('library and history', () => {
  const ctx = e2e_file('library')

  check(ctx, 'the tabs count and list the seeded entries by status and mark', { routes: LIBRARY }, async () => {
    await seed()
    const page = await ctx.browser.open('/')
    await page.getByTestId('nav-library').click()
    await page.getByTestId('library-list').waitFor()
    const expected = {
      all: SEED.length,
      watching: 1,
      planned: 2,
      completed: 1,
      dropped: 1,
      liked: SEED.filter((e) => e.liked).length,
      favorite: SEED.filter((e) => e.favorite).length,
    }
    for (const [tab, count] of Object.entries(expected)) {
      assert.equal(await text(page.getByTestId(`library-tab-count-${tab}`)), String(count), tab)
      await page.getByTestId(`library-tab-${tab}`).click()
      const titles = await card_titles(page)
      const wanted = SEED.filter((e) => tab === 'all' || e.status === tab || (tab === 'liked' && e.liked) || (tab === 'favorite' && e.favorite))
      assert.deepEqual(new Set(titles), new Set(wanted.map((e) => title(e.id).russian)), tab)
    }
    await page.getByTestId('library-tab-favorite').click()
    assert.equal(await page.getByTestId('library-card-favorite').count(), 2)
    await page.getByTestId('library-tab-all').click()
    // Newest first: the last seeded entry leads.
    assert.equal((await card_titles(page))[0], title(SEED.at(-1).id).russian)
    await ctx.browser.screenshot('library-view')
  })

  check(ctx, 'the search box matches the Russian and the original title in any case', { routes: LIBRARY }, async () => {
    const page = ctx.page
    const search = page.getByTestId('library-search')
    await search.fill('стальной')
    await eventually('two Steel Dawn titles', async () => (await card_titles(page)).length === 2)
    await search.fill('  HARBOUR ')
    await eventually('found by its original title', async () => JSON.stringify(await card_titles(page)) === JSON.stringify(['Тихая гавань']))
    await page.getByTestId('library-tab-dropped').click()
    await page.getByTestId('library-empty').waitFor()
    assert.equal(await text(page.getByTestId('library-empty')), 'No titles in this list.')
    await search.fill('')
    await page.getByTestId('library-tab-all').click()
  })

  check(ctx, 'a card opens its catalogue title', { routes: LIBRARY }, async () => {
    const page = ctx.page
    await page.getByTestId('library-card').filter({ hasText: 'Лунный сад' }).click()
    await page.getByTestId('view-title').waitFor()
    assert.equal(await text(page.getByTestId('title-name')), 'Лунный сад')
    assert.equal(await page.getByTestId('library-status-planned').getAttribute('aria-pressed'), 'true')
    await page.getByTestId('back').click()
    await page.getByTestId('view-library').waitFor()
  })

  check(ctx, 'export writes the library file; importing it back with replace restores the library', {
    routes: [...LIBRARY, ['GET', '/api/library/export']],
  }, async () => {
    const page = ctx.page
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('library-export').click()])
    const today = new Date().toISOString().slice(0, 10)
    assert.equal(download.suggestedFilename(), `korvel-library-${today}.json`)
    const saved = path.join(E2E_BUILD, 'run', 'library', download.suggestedFilename())
    await download.saveAs(saved)
    const document = JSON.parse(fs.readFileSync(saved, 'utf8'))
    assert.equal(document.version, 1)
    assert.equal(document.entries.length, SEED.length)
    assert.ok(fs.readFileSync(saved, 'utf8').includes('\n  "entries"'), 'indented by two spaces')

    // Change the library, then bring the file back over it.
    const moon = document.entries.find((e) => e.id === MOON_GARDEN)
    assert.equal((await api('PUT', `/api/library/${MOON_GARDEN}`, { ...moon, status: 'dropped' })).status, 200)
    const extra = { ...entry_of({ id: 207, status: 'watching', liked: false, favorite: false }) }
    assert.equal((await api('PUT', '/api/library/207', extra)).status, 200)
    await ctx.browser.reload()
    await page.getByTestId('nav-library').click()
    await eventually('seven entries before the import', async () => (await text(page.getByTestId('library-tab-count-all'))) === '7')

    await page.getByTestId('library-import-replace').check()
    await page.getByTestId('library-import-file').setInputFiles(saved)
    const message = page.getByTestId('library-message')
    await eventually('the import reports', async () => (await message.count()) === 1)
    assert.equal(await message.getAttribute('data-ok'), '1', await text(message))
    assert.equal(await text(message), 'Imported: 6 new, 0 updated, 0 unchanged, 0 skipped.')
    await eventually('the exported six are back', async () => (await text(page.getByTestId('library-tab-count-all'))) === '6')
    const after = (await api('GET', '/api/library')).json.entries
    assert.equal(after.find((e) => e.id === MOON_GARDEN).status, 'planned')
    assert.equal(after.some((e) => e.id === 207), false)
  })

  check(ctx, 'a file that is not a library export is refused with a message', { routes: LIBRARY }, async () => {
    const page = ctx.page
    const bad = path.join(E2E_BUILD, 'run', 'library', 'not-a-library.json')
    fs.writeFileSync(bad, '{"hello": ')
    await page.getByTestId('library-import-file').setInputFiles(bad)
    const message = page.getByTestId('library-message')
    await eventually('the failure is shown', async () => (await message.count()) === 1 && (await message.getAttribute('data-ok')) === '0')
    assert.match(await text(message), /^Could not import: /)
    assert.equal(await text(page.getByTestId('library-tab-count-all')), '6', 'nothing changed')
  })

  check(ctx, 'watching an episode leaves a history entry that reopens it', {
    namespace: true,
    routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/stream/1']],
  }, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await page.getByTestId('nav-history').click()
    await page.getByTestId('history-empty').waitFor()
    await page.getByTestId('nav-search').click()
    await page.getByTestId('catalog-search').fill('Стальной рассвет')
    await page.getByTestId('catalog-search').press('Enter')
    await page.getByTestId('catalog-cell').filter({ hasText: 'Стальной рассвет' }).first().click()
    await page.getByTestId('episode-row').nth(1).click()
    await wait_playing(page, { beyond: 6.5 })
    await page.getByTestId('player-play').click()
    await page.getByTestId('player-back').click()
    await page.getByTestId('view-title').waitFor()
    await page.getByTestId('nav-history').click()
    const row = page.getByTestId('history-row')
    await row.first().waitFor()
    assert.equal(await row.count(), 1)
    assert.equal(await row.getAttribute('data-source'), 'anilibria')
    assert.match(await text(row.getByTestId('history-episode')), /^Episode 2 · Серия 2$/)
    assert.match(await text(row.getByTestId('history-time-text')), /^0:0[6-9] \/ 1:00$/)
    await ctx.browser.screenshot('history-view')
    // The catalogue's continue row and the library card show the same progress.
    await page.getByTestId('nav-search').click()
    await page.getByTestId('catalog-search').fill('')
    await page.getByTestId('continue-card').first().waitFor()
    assert.match(await text(page.getByTestId('continue-card').first()), /Стальной рассвет/)
    if ((await api('GET', '/api/library')).status === 200) {
      await page.getByTestId('nav-library').click()
      const card = page.locator(`[data-testid="library-card"][data-id="${STEEL_DAWN}"]`)
      assert.match(await text(card.getByTestId('library-card-watch')), /^Episode 2 of 3 · 0:0\d \/ 1:00$/)
    }
    // Opened from the history, the title offers to go on from where it was left.
    await page.getByTestId('nav-history').click()
    await row.click()
    await page.getByTestId('view-title').waitFor()
    const resume = page.getByTestId('continue-button')
    await eventually('the continue button offers the stored position', async () => /^Continue - episode 2 from 0:0[6-9]$/.test(await text(resume)))
    await resume.click()
    await page.getByTestId('player-view').waitFor()
    const resumed = await wait_playing(page, { beyond: 6 })
    assert.ok(resumed.time >= 6, `resumed at ${resumed.time}`)
    await page.getByTestId('player-back').click()
    await page.getByTestId('nav-history').click()
    await page.getByTestId('history-clear').click()
    await page.getByTestId('history-empty').waitFor()
  })
})
