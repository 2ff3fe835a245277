// Casting end to end in the tests' network namespace: Korvel on 203.0.113.10 (its LAN address),
// a receiver on 203.0.113.20 that answers discovery and the control lines and, on "play",
// fetches the handed stream address from Korvel. The page lists the receiver, casts an episode,
// shows the receiver's position and stops; the receiver reaches the stream and nothing else.
import assert from 'node:assert/strict'
import { after, before, describe } from 'node:test'

import { STEEL_DAWN } from './lib/catalogue_data.mjs'
import { eventually, update_config, use_site, wait_playing } from './lib/flows.mjs'
import { IN_NAMESPACE, check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'
import { Receiver } from './lib/receiver.mjs'

const NEEDS = {
  namespace: true,
  routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/stream/1'], ['POST', '/api/cast/disconnect']],
}
// The global broadcast stays off and the LAN probe names Korvel's own namespace address.
const CAST_ENV = { KORVEL_CAST_BROADCAST: 'off', KORVEL_CAST_PROBE: '203.0.113.10' }

const text = async (locator) => (await locator.textContent()).trim()

describe('casting', () => {
  const ctx = e2e_file('cast', { korvel: { env: CAST_ENV } })
  let receiver = null

  before(async () => {
    if (IN_NAMESPACE) receiver = await new Receiver().start()
  })
  after(async () => {
    await receiver?.stop()
  })

  check(ctx, 'discovery lists the receiver that answered, by its sender address and the default port', NEEDS, async () => {
    const answer = await api('GET', '/api/cast/devices')
    assert.equal(answer.status, 200)
    assert.deepEqual(answer.json, { devices: [{ addr: '203.0.113.20', name: 'Test receiver', port: 50655 }] })
    assert.ok(receiver.discoveries.length > 0 && receiver.discoveries.every((d) => d.text === 'KORVEL_DISCOVER'), JSON.stringify(receiver.discoveries))
  })

  check(ctx, 'the page casts an episode, shows the receiver\'s position and stops', NEEDS, async () => {
    await use_site('anilib_me')
    await update_config({ quality: 1080 })
    const page = await ctx.browser.open('/')
    await page.getByTestId('nav-search').click()
    await page.getByTestId('catalog-search').fill('Стальной рассвет')
    await page.getByTestId('catalog-search').press('Enter')
    await page.getByTestId('catalog-cell').filter({ hasText: 'Стальной рассвет' }).first().click()
    await eventually('the title is matched', async () => (await page.getByTestId('match-panel').getAttribute('data-state')) === 'found')
    await page.getByTestId('episode-row').first().click()
    await wait_playing(page, { beyond: 0.3 })

    await page.getByTestId('player-menu-button').click()
    await page.getByTestId('menu-row-cast').click()
    const device = page.getByTestId('cast-device').filter({ hasText: 'Test receiver' })
    await device.waitFor({ timeout: 15_000 })
    assert.equal(await device.getAttribute('data-addr'), '203.0.113.20')
    await ctx.browser.screenshot('cast-menu')
    await device.click()

    const banner = page.getByTestId('cast-banner')
    await banner.waitFor()
    assert.match(await text(banner), /Casting: Test receiver/)
    await eventually('the receiver got the play line', () => receiver.fetches.length > 0)
    const play = JSON.parse(receiver.lines.find((l) => JSON.parse(l).type === 'play'))
    assert.match(play.url, /^http:\/\/203\.0\.113\.10:10300\/api\/stream\/\d+$/)
    assert.equal(play.title, await text(page.getByTestId('player-title')))
    assert.equal(play.hls, false)
    assert.deepEqual(Object.keys(play), ['hls', 'position', 'subs', 'title', 'type', 'url'])
    for (const sub of play.subs) assert.match(sub, /^http:\/\/203\.0\.113\.10:10300\/api\/stream\/\d+\/subs\/\d+$/)

    // The receiver, a peer off the loopback, gets the media bytes and nothing else.
    const fetched = receiver.fetches[0]
    assert.equal(fetched.media.status, 200)
    assert.equal(fetched.media.bytes.subarray(4, 8).toString('latin1'), 'ftyp', 'the MP4 file came through the proxy')
    assert.equal(fetched.other.status, 403)

    assert.equal(await page.getByTestId('player-video').evaluate((v) => v.paused), true, 'the page\'s own video waits')
    // The receiver shows the episode: the local paused frame and its subtitle lines are gone.
    assert.equal(await page.getByTestId('player-video').isVisible(), false, 'no local frame while casting')
    assert.equal(await page.getByTestId('subtitle-bottom').count(), 0, 'no local subtitle line while casting')
    await eventually('the bar shows the receiver\'s position', async () => (await text(page.getByTestId('player-time'))) === '0:07')
    await ctx.browser.screenshot('cast-playing')
    await page.setViewportSize({ width: 390, height: 844 })
    await ctx.browser.screenshot('cast-playing-narrow')
    await page.setViewportSize({ width: 1920, height: 1080 })

    // Play/pause goes to the receiver.
    await page.getByTestId('player-play').click()
    await eventually('the receiver was paused', () => receiver.lines.some((l) => l === '{"type":"pause"}'))

    await page.getByTestId('cast-banner-stop').click()
    await banner.waitFor({ state: 'detached' })
    await eventually('the receiver was told to stop and saw the end of the connection', () =>
      receiver.lines.at(-1) === '{"type":"stop"}' && receiver.ended >= 1)
    await wait_playing(page, { beyond: 7.6 })
    assert.equal((await api('GET', '/api/cast/status')).json.error, 'not connected')
  })
})
