// Browsing: the catalogue with its filters, paging, search and posters; the site's own search;
// a title page with its details, match, episodes and related titles; library marks; the site
// switch that matches the title again on another site.
import assert from 'node:assert/strict'
import { describe } from 'node:test'

import { STEEL_DAWN, TITLES } from './lib/catalogue_data.mjs'
import { eventually, use_site } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api, raw_request } from './lib/korvel.mjs'

const CATALOGUE = [['GET', '/api/catalog']]
const MATCHING = [['GET', '/api/catalog'], ['GET', '/api/anime/x']]

/** The GraphQL listing requests the catalogue service received since `from`, as their variables. */
function listing_requests(world, from = 0) {
  return world.requests.slice(from)
    .filter((r) => r.role === 'shikimori' && r.url === '/api/graphql')
    .map((r) => JSON.parse(r.body))
    .filter((b) => b.query.includes('animes(page'))
    .map((b) => b.variables)
}

async function cell_titles(page) {
  await eventually('the grid has settled', async () => (await page.getByTestId('catalog-grid').getAttribute('data-loading')) === '0')
  return page.getByTestId('catalog-cell').evaluateAll((cells) => cells.map((c) => c.querySelector('.line-clamp-2').textContent.trim()))
}

async function open_catalogue_title(page, name) {
  await page.getByTestId('nav-search').click()
  const box = page.getByTestId('catalog-search')
  await box.fill(name)
  await box.press('Enter')
  await page.getByTestId('catalog-cell').filter({ hasText: name }).first().click()
  await page.getByTestId('view-title').waitFor()
}

describe('catalogue and titles', () => {
  const ctx = e2e_file('catalogue')

  check(ctx, 'the catalogue pages through its titles 24 at a time', { routes: CATALOGUE }, async () => {
    const page = await ctx.browser.open('/')
    const first = await cell_titles(page)
    assert.equal(first.length, 24)
    assert.deepEqual(first.slice(0, 4), ['Стальной рассвет', 'Лунный сад', 'Стальной рассвет 2', 'Тихая гавань'])
    assert.equal((await page.getByTestId('catalog-page').textContent()).trim(), 'Page 1')
    assert.equal(await page.getByTestId('catalog-prev').isDisabled(), true)
    await page.getByTestId('catalog-next').click()
    await eventually('page 2 is shown', async () => (await page.getByTestId('catalog-page').textContent()).trim() === 'Page 2')
    const second = await cell_titles(page)
    assert.equal(second.length, TITLES.length - 24)
    assert.equal(second.some((t) => first.includes(t)), false, 'page 2 repeats nothing of page 1')
    assert.equal(await page.getByTestId('catalog-next').isDisabled(), true, 'no page after the last')
    await page.getByTestId('catalog-prev').click()
    await eventually('page 1 again', async () => (await cell_titles(page))[0] === 'Стальной рассвет')
  })

  check(ctx, 'status, kind, genre, year and order filters reach the catalogue and narrow the grid', { routes: CATALOGUE }, async () => {
    const page = await ctx.browser.open('/')
    await cell_titles(page)
    let mark = ctx.world.requests.length
    await page.getByTestId('catalog-filter-status').selectOption('anons')
    let titles = await cell_titles(page)
    const anons = TITLES.filter((t) => t.status === 'anons')
    assert.deepEqual(new Set(titles), new Set(anons.map((t) => t.russian)))
    const labels = await page.getByTestId('catalog-cell').allTextContents()
    assert.ok(labels.every((l) => l.includes('Announced')), 'every cell says Announced')
    assert.equal(listing_requests(ctx.world, mark).at(-1).status, 'anons')

    await page.getByTestId('catalog-filter-status').selectOption('')
    await page.getByTestId('catalog-filter-kind').selectOption('movie')
    await page.getByTestId('catalog-filter-genre').selectOption({ label: 'Drama' })
    titles = await cell_titles(page)
    const dramas = TITLES.filter((t) => t.kind === 'movie' && t.genres.includes(4))
    assert.deepEqual(new Set(titles), new Set(dramas.map((t) => t.russian)))
    assert.ok(titles.includes('Тихая гавань'))
    const sent = listing_requests(ctx.world, mark).at(-1)
    assert.equal(sent.kind, 'movie')
    assert.equal(sent.genre, '4')

    await page.getByTestId('catalog-reset').click()
    await page.getByTestId('catalog-filter-year').selectOption('2024')
    titles = await cell_titles(page)
    assert.deepEqual(new Set(titles), new Set(TITLES.filter((t) => t.year === 2024).map((t) => t.russian)))
    assert.equal(listing_requests(ctx.world, mark).at(-1).season, '2024')

    mark = ctx.world.requests.length
    await page.getByTestId('catalog-reset').click()
    await page.getByTestId('catalog-filter-order').selectOption('ranked')
    titles = await cell_titles(page)
    const best = TITLES.slice().sort((a, b) => b.score - a.score)[0]
    assert.equal(titles[0], best.russian)
    assert.equal(listing_requests(ctx.world, mark).at(-1).order, 'ranked')
    await page.getByTestId('catalog-reset').click()
    await cell_titles(page)
  })

  check(ctx, 'typing searches the catalogue without the popularity order and offers suggestions', { routes: CATALOGUE }, async () => {
    const page = await ctx.browser.open('/')
    await cell_titles(page)
    const mark = ctx.world.requests.length
    await page.getByTestId('catalog-search').pressSequentially('Стальной', { delay: 20 })
    await page.getByTestId('catalog-suggestions').waitFor()
    const suggested = await page.getByTestId('catalog-suggestion').allTextContents()
    assert.equal(suggested.length, 2)
    assert.match(suggested[0], /Стальной рассвет\s*2019/)
    await eventually('the grid shows the hits', async () => (await cell_titles(page)).length === 2)
    const sent = listing_requests(ctx.world, mark)
    assert.ok(sent.length <= 3, `one page request and one suggestion request after the last key, not one per key (${sent.length})`)
    assert.ok(sent.every((v) => v.search === 'Стальной' && v.order === undefined), JSON.stringify(sent))
    await page.getByTestId('catalog-search-clear').click()
    await eventually('the full page is back', async () => (await cell_titles(page)).length === 24)
  })

  check(ctx, 'posters come through the image proxy from the media host', {
    routes: [...CATALOGUE, ['GET', '/api/img?u=x']],
    namespace: true,
  }, async () => {
    const page = await ctx.browser.open('/')
    const poster = page.getByTestId('catalog-cell').first().getByTestId('poster')
    await eventually('the first poster has loaded', async () => (await poster.getAttribute('data-state')) === 'loaded')
    const src = await poster.locator('img').getAttribute('src')
    assert.match(src, /^http:\/\/127\.0\.0\.1:10300\/api\/img\?u=http%3A%2F%2F/)
    assert.ok(ctx.world.seen('media', '/poster').length > 0, 'the media host served posters')
    await page.waitForLoadState('networkidle')
    await ctx.browser.screenshot('catalogue-grid')
  })

  check(ctx, 'the site\'s own search finds its titles and the grid filters them', {
    routes: [['GET', '/api/search?q=x']],
  }, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await page.getByTestId('mode-source').click()
    await page.getByTestId('view-source-search').waitFor()
    const box = page.getByTestId('site-search')
    await box.fill('а')
    await box.press('Enter')
    const cells = page.getByTestId('grid-cell')
    await eventually('the site answered', async () => (await cells.count()) === 3)
    assert.equal((await page.getByTestId('grid-count').textContent()).trim(), '3 of 3')
    await page.getByTestId('grid-filter-text').fill('сад')
    await eventually('the text filter narrows the grid', async () => (await cells.count()) === 1)
    assert.match(await cells.first().textContent(), /Лунный сад/)
    await page.getByTestId('grid-reset').click()
    await page.getByTestId('grid-filter-genre').selectOption('Драма')
    await eventually('the genre filter narrows the grid', async () => (await cells.count()) === 2)
    assert.ok(ctx.world.seen('anilibria', '/api/v1/anime/catalog/releases?f[search]=').length > 0)
    await ctx.browser.screenshot('catalogue-site-search')
    await page.getByTestId('mode-shikimori').click()
  })

  check(ctx, 'a catalogue title shows its details, its match on the site, its episodes and related titles', {
    routes: [...MATCHING, ['GET', '/api/catalog/1/match?source=anilibria']],
  }, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Стальной рассвет')
    assert.equal((await page.getByTestId('top-title').textContent()).trim(), 'Стальной рассвет')
    assert.equal((await page.getByTestId('title-alt-name').textContent()).trim(), 'Steel Dawn')
    await eventually('the details arrive', async () => (await page.getByTestId('title-duration').count()) === 1)
    assert.equal((await page.getByTestId('title-duration').textContent()).trim(), '24 min')
    assert.equal((await page.getByTestId('title-score').textContent()).trim(), '8.4')
    assert.equal((await page.getByTestId('title-status').textContent()).trim(), 'Released')
    assert.equal((await page.getByTestId('title-description').textContent()).trim(), 'Пилоты стальных машин встречают рассвет.')
    assert.match(await page.getByTestId('title-genres').textContent(), /Экшен\s*Фантастика/)
    assert.match(await page.getByTestId('title-studios').textContent(), /Студия Рассвет/)

    const panel = page.getByTestId('match-panel')
    await eventually('the match is found', async () => (await panel.getAttribute('data-state')) === 'found')
    assert.equal((await page.getByTestId('match-chosen').textContent()).trim(), 'Стальной рассвет')
    assert.equal(await page.getByTestId('match-chosen').getAttribute('data-id'), '9001')
    const rows = page.getByTestId('episode-row')
    await eventually('three episodes are listed', async () => (await rows.count()) === 3)
    assert.match(await rows.nth(0).textContent(), /1\s*Серия 1/)
    assert.equal((await page.getByTestId('continue-button').textContent()).trim(), 'Start watching')

    const related = page.getByTestId('related-card')
    await eventually('related titles arrive', async () => (await related.count()) >= 1)
    assert.match(await page.getByTestId('related-heading').textContent(), /Related\s*\(1\)/)
    assert.equal((await page.getByTestId('related-relation').first().textContent()).trim(), 'Продолжение')
    await page.getByTestId('related-tab-manga').click()
    assert.equal((await page.getByTestId('related-relation').first().textContent()).trim(), 'Адаптация')
    await page.getByTestId('related-tab-anime').click()
    const cached = await page.evaluate((id) => localStorage.getItem(`korvel.related.${id}`), STEEL_DAWN)
    assert.ok(JSON.parse(cached).data.length === 2, 'the related list is kept in storage')
    await page.waitForLoadState('networkidle')
    await ctx.browser.screenshot('catalogue-title-page')

    // A related anime opens as a catalogue title; back returns to this one.
    await related.first().click()
    await eventually('the sequel is open', async () => (await page.getByTestId('title-name').textContent()).trim() === 'Стальной рассвет 2')
    await page.getByTestId('back').click()
    await eventually('back on the first title', async () => (await page.getByTestId('title-name').textContent()).trim() === 'Стальной рассвет')
  })

  check(ctx, 'a title the site lacks can be matched by hand, and the choice is remembered', {
    routes: [...MATCHING, ['GET', '/api/catalog/1/match?source=anilibria']],
  }, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Тестовый тайтл 5')
    const panel = page.getByTestId('match-panel')
    await eventually('the site has no such title', async () => (await panel.getAttribute('data-state')) === 'none')
    assert.match(await page.getByTestId('match-message').textContent(), /anilibria has no data for this title/)
    await page.getByTestId('match-manual-input').fill('Тихая')
    await page.getByTestId('match-manual-submit').click()
    await page.getByTestId('match-manual-result').first().click()
    await eventually('the hand-picked title is found', async () => (await panel.getAttribute('data-state')) === 'found')
    assert.equal((await page.getByTestId('match-chosen').textContent()).trim(), 'Тихая гавань')
    assert.equal(await page.getByTestId('episode-row').count(), 1)
    const remembered = JSON.parse(await page.evaluate(() => localStorage.getItem('korvel.match')))
    assert.ok(JSON.stringify(remembered).includes('9003'), `remembered: ${JSON.stringify(remembered)}`)
    // Opened again, the remembered title is used without asking the match route.
    const mark = ctx.world.requests.length
    await page.getByTestId('back').click()
    await open_catalogue_title(page, 'Тестовый тайтл 5')
    await eventually('found again', async () => (await panel.getAttribute('data-state')) === 'found')
    assert.equal((await page.getByTestId('match-chosen').textContent()).trim(), 'Тихая гавань')
    const searched = ctx.world.seen('anilibria', '/api/v1/anime/catalog/releases?f[search]=').filter((r) => ctx.world.requests.indexOf(r) >= mark)
    assert.equal(searched.length, 0, 'no site search for a remembered match')
  })

  check(ctx, 'the library marks put the title in the library with a status and flags', {
    routes: [...MATCHING, ['GET', '/api/library']],
  }, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Стальной рассвет')
    await page.getByTestId('library-status-watching').click()
    await eventually('the status is on', async () => (await page.getByTestId('library-status-watching').getAttribute('aria-pressed')) === 'true')
    await page.getByTestId('library-liked').click()
    await eventually('liked is on', async () => (await page.getByTestId('library-liked').getAttribute('aria-pressed')) === 'true')
    const library = await api('GET', '/api/library')
    const entry = library.json.entries.find((e) => e.id === STEEL_DAWN)
    assert.equal(entry.status, 'watching')
    assert.equal(entry.liked, true)
    assert.equal(entry.title, 'Стальной рассвет')
    await page.getByTestId('library-status-planned').click()
    await eventually('the status moved to planned', async () => (await page.getByTestId('library-status-planned').getAttribute('aria-pressed')) === 'true')
    assert.equal(await page.getByTestId('library-status-watching').getAttribute('aria-pressed'), 'false')
    await page.getByTestId('nav-library').click()
    await page.getByTestId('library-card').filter({ hasText: 'Стальной рассвет' }).waitFor()
  })

  check(ctx, 'switching the site on a title page saves it and matches the title there', {
    routes: [...MATCHING, ['GET', '/api/catalog/1/match?source=anilibria']],
  }, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await open_catalogue_title(page, 'Стальной рассвет')
    const panel = page.getByTestId('match-panel')
    await eventually('found on anilibria', async () => (await panel.getAttribute('data-state')) === 'found')
    await page.locator('[data-testid="site-button"][data-site="anilib_me"]').click()
    await eventually('found on anilib_me', async () => (await panel.getAttribute('data-state')) === 'found' && (await page.getByTestId('match-chosen').getAttribute('data-id')) === 'steel-dawn')
    const rows = page.getByTestId('episode-row')
    await eventually('the site\'s two episodes', async () => (await rows.count()) === 2)
    assert.match(await rows.nth(0).textContent(), /Первый свет/)
    assert.equal(await page.locator('[data-testid="site-button"][data-site="anilib_me"]').getAttribute('aria-pressed'), 'true')
    const settings = await api('GET', '/api/settings')
    const config = settings.json.config ?? settings.json
    assert.equal(config.extractor, 'anilib_me', 'the choice is saved in the configuration')
    await ctx.browser.screenshot('catalogue-title-anilib')
  })

  // Last in the file: the catalogue's port refuses connections meanwhile. The page's two
  // 30-second attempts end before the server's walk (five 12-second attempts) gives up.
  check(ctx, 'with the catalogue refusing connections the page says so in words, shows no other query\'s titles, and Retry loads', {
    routes: CATALOGUE,
  }, async () => {
    const page = await ctx.browser.open('/')
    assert.equal((await cell_titles(page)).length, 24)
    await ctx.world.refuse('shikimori')
    try {
      // A request that waits for the server's whole walk (the page gives up before it ends).
      const direct = raw_request('GET', '/api/catalog?q=%D0%9B%D1%83%D0%BD%D0%BD%D1%8B%D0%B9&page=2', {
        headers: { host: '127.0.0.1:10300' }, timeout: 120_000,
      }).catch((error) => ({ status: null, text: String(error) }))
      const box = page.getByTestId('catalog-search')
      await box.fill('Лунный')
      await box.press('Enter')
      await page.getByTestId('catalog-error').waitFor({ timeout: 100_000 })
      assert.equal(await page.getByTestId('catalog-cell').count(), 0, 'the unfiltered grid is gone')
      assert.equal((await page.getByTestId('catalog-error-text').textContent()).trim(),
        'The catalogue (Shikimori) cannot be reached. Check the connection or the proxy in Settings, then try again.')
      assert.doesNotMatch(await page.getByTestId('catalog-error-text').textContent(), /timed out|ms\b/)
      await ctx.browser.screenshot('catalogue-unreachable')
      await page.setViewportSize({ width: 390, height: 844 })
      await ctx.browser.screenshot('catalogue-unreachable-narrow')
      await page.setViewportSize({ width: 1920, height: 1080 })
      await page.getByTestId('lang-ru').click()
      assert.match((await page.getByTestId('catalog-error-text').textContent()).trim(), /^Каталог \(Shikimori\) недоступен\./)
      await page.getByTestId('lang-en').click()

      // The GraphQL walk, whose POSTs retry a refused connection past the 12 s of an attempt,
      // recorded each mirror's refusal, not a time-out.
      const answer = await direct
      assert.equal(answer.status, 502, answer.text)
      assert.match(JSON.parse(answer.text).detail, /^shikimori list: shikimori unreachable \(.*Couldn't connect to server/, answer.text)
      const walk = ctx.korvel.log_text().match(/graphql failed: shikimori unreachable \((.*)\), falling back to REST/)?.[1]
      assert.ok(walk, 'the GraphQL walk\'s failure is in the log')
      const records = walk.split('; ')
      assert.ok(records.length >= 5, walk)
      for (const record of records.slice(0, 5)) {
        assert.match(record, /Couldn't connect to server/, record)
        assert.doesNotMatch(record, /: timeout$/, record)
      }
    } finally {
      await ctx.world.serve_again('shikimori')
    }
    await page.getByTestId('catalog-retry').click()
    await eventually('the query\'s titles', async () => (await cell_titles(page)).join() === 'Лунный сад')
    assert.equal(await page.getByTestId('catalog-error').count(), 0)
  })
})
