// The debug view over the server's event log: the events of real requests listed newest first,
// filtered by type, text and errors, exported as a file, cleared; the debug mode switch.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import { describe } from 'node:test'

import { eventually, use_site } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'

const text = async (locator) => (await locator.textContent()).trim()

async function rows(page) {
  return page.getByTestId('debug-row').evaluateAll((list) => list.map((r) => ({
    type: r.dataset.type,
    error: r.dataset.error === '1',
    payload: r.querySelector('[data-testid="debug-payload"]').textContent,
  })))
}

describe('debug view', () => {
  const ctx = e2e_file('debug')

  check(ctx, 'the debug mode switch turns verbose request events on and off on the server', {
    routes: [['GET', '/api/debug/status']],
  }, async () => {
    const page = await ctx.browser.open('/')
    await page.getByTestId('nav-debug').click()
    const mode = page.getByTestId('debug-mode')
    await eventually('the status is read', async () => (await text(mode)) === 'Debug mode: off')
    await mode.click()
    await eventually('the mode is on', async () => (await text(mode)) === 'Debug mode: on')
    assert.equal((await api('GET', '/api/debug/status')).json.debug, true)
    const events = (await api('GET', '/api/debug/events')).json.events
    assert.ok(events.some((e) => e.event_type === 'debug.mode' && e.payload === 'debug mode on'), JSON.stringify(events.slice(-3)))
    await page.getByTestId('debug-row').filter({ hasText: 'debug mode on' }).first().waitFor()
  })

  check(ctx, 'events of real requests are listed newest first with the counters', {
    routes: [['GET', '/api/debug/events'], ['GET', '/api/search?q=x']],
  }, async () => {
    await use_site('anilibria')
    assert.equal((await api('GET', `/api/search?q=${encodeURIComponent('Стальной')}`)).status, 200)
    assert.ok((await api('GET', '/api/anime/424242')).status >= 400, 'an unknown release fails')
    const page = ctx.page
    await page.getByTestId('debug-refresh').click()
    await eventually('the failed request is listed', async () => (await rows(page)).some((r) => r.payload.includes('424242') && r.error))
    const list = await rows(page)
    // The client's own request to the site shows its address; the failed route shows as an HTTP error.
    const search = list.findIndex((r) => r.type === 'http.request' && r.payload.includes('/api/v1/anime/catalog/releases?f[search]='))
    const failed = list.findIndex((r) => r.type === 'http.error' && r.payload.startsWith('GET /api/anime/424242 → '))
    const positions = [search, failed]
    assert.ok(search >= 0 && failed >= 0, JSON.stringify(list.slice(0, 8)))
    assert.ok(failed < search, `newer events first: ${JSON.stringify(positions)}`)
    const card = (id) => text(page.getByTestId(`debug-card-${id}`).getByTestId('debug-card-value'))
    await eventually('the status card shows the site', async () => (await card('source')) === 'anilibria')
    const server = (await api('GET', '/api/debug/events')).json.events
    const status = (await api('GET', '/api/debug/status')).json
    await eventually('the events card counts the server\'s events', async () => Number(await card('events')) >= status.debug_events)
    assert.equal(await text(page.getByTestId('debug-shown')), `${list.length} shown`)
    assert.ok(list.length <= server.length)
    await ctx.browser.screenshot('debug-view')
  })

  check(ctx, 'the type filter, the search text and the errors switch narrow the list', {
    routes: [['GET', '/api/debug/events']],
  }, async () => {
    const page = ctx.page
    // A refused request leaves an HTTP error and an event of its own.
    assert.equal((await api('POST', '/api/settings/source', { source: 'nosuch-424242' })).status, 400)
    await page.getByTestId('debug-refresh').click()
    await eventually('the refusal is listed', async () => (await rows(page)).some((r) => r.payload.includes('nosuch-424242')))
    const types = await page.getByTestId('debug-filter').locator('option').evaluateAll((os) => os.map((o) => o.value).filter(Boolean))
    assert.ok(types.includes('http.error'), types.join(','))
    assert.deepEqual(types, [...types].sort(), 'types are listed sorted')
    await page.getByTestId('debug-filter').selectOption('http.error')
    await eventually('only HTTP errors', async () => {
      const list = await rows(page)
      return list.length > 0 && list.every((r) => r.type === 'http.error')
    })
    await page.getByTestId('debug-filter').selectOption('')
    await page.getByTestId('debug-search').fill('424242')
    await eventually('only rows that name the release', async () => {
      const list = await rows(page)
      return list.length > 0 && list.every((r) => r.payload.includes('424242') || r.type.includes('424242'))
    })
    await page.getByTestId('debug-search').fill('')
    await page.getByTestId('debug-errors-only').check()
    await eventually('only errors', async () => {
      const list = await rows(page)
      return list.length > 0 && list.every((r) => r.error)
    })
    await page.getByTestId('debug-errors-only').uncheck()
    // A row unfolds its whole payload on a click and folds again.
    const first = page.getByTestId('debug-row').first()
    await first.click()
    assert.equal(await first.getAttribute('data-expanded'), '1')
    await first.click()
    assert.equal(await first.getAttribute('data-expanded'), '0')
  })

  check(ctx, 'export saves the shown lines as korvel-debug-{ms}.log', {
    routes: [['GET', '/api/debug/events']],
  }, async () => {
    const page = ctx.page
    await page.getByTestId('debug-live').click()
    assert.equal(await page.getByTestId('debug-live').getAttribute('data-live'), '0')
    const shown = await rows(page)
    const before = Date.now()
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('debug-export').click()])
    const name = download.suggestedFilename()
    const ms = Number(name.match(/^korvel-debug-(\d+)\.log$/)?.[1])
    assert.ok(ms >= before - 1000 && ms <= Date.now(), name)
    assert.ok(shown.length > 0)
    const lines = fs.readFileSync(await download.path(), 'utf8').split('\n')
    assert.equal(lines.length, shown.length)
    lines.forEach((line, i) => {
      const m = line.match(/^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) {2}(\S+) {2}(.*)$/s)
      assert.ok(m, `line ${i}: ${line}`)
      assert.equal(m[2], shown[i].type)
      assert.equal(m[3], shown[i].payload)
    })
    await page.getByTestId('debug-live').click()
  })

  check(ctx, 'clear empties the list and the server\'s log', {
    routes: [['GET', '/api/debug/events']],
  }, async () => {
    const page = ctx.page
    await page.getByTestId('debug-mode').click()
    await eventually('the mode is off', async () => (await text(page.getByTestId('debug-mode'))) === 'Debug mode: off')
    await page.getByTestId('debug-clear').click()
    await page.getByTestId('debug-empty').waitFor()
    await eventually('the server\'s log is empty', async () => (await api('GET', '/api/debug/events')).json.events.length === 0)
    assert.equal(await text(page.getByTestId('debug-shown')), '0 shown')
  })
})
