// Steps the tests share: choosing the site, finding a title, starting an episode and waiting
// for the video element to play.
import assert from 'node:assert/strict'

import { api } from './korvel.mjs'

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

/** Polls `probe` until it gives a truthy value; fails with `what` after `timeout` ms. */
export async function eventually(what, probe, { timeout = 15_000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout
  let last
  while (Date.now() < deadline) {
    try {
      last = await probe()
      if (last) return last
    } catch (error) {
      last = error
    }
    await sleep(interval)
  }
  assert.fail(`${what} (last seen: ${last instanceof Error ? last.message : JSON.stringify(last)})`)
}

/** Makes `name` the configured site through the server, before the page loads. */
export async function use_site(name) {
  const answer = await api('POST', '/api/settings/source', { source: name })
  assert.equal(answer.status, 200, `choosing the site ${name}: ${answer.text}`)
}

/** The configuration as the server holds it. */
export async function get_config() {
  const answer = await api('GET', '/api/settings')
  assert.equal(answer.status, 200, answer.text)
  return answer.json.config ?? answer.json
}

/** Saves the configuration with some top-level keys changed. */
export async function update_config(patch) {
  const config = { ...(await get_config()), ...patch }
  const answer = await api('POST', '/api/settings', config)
  assert.equal(answer.status, 200, `saving the configuration: ${answer.text}`)
  return config
}

/** The video element's state in the page. */
export function video_state(page, testid = 'player-video') {
  return page.getByTestId(testid).evaluate((v) => ({
    time: v.currentTime,
    duration: v.duration,
    paused: v.paused,
    ended: v.ended,
    width: v.videoWidth,
    height: v.videoHeight,
    ready: v.readyState,
    src: v.currentSrc || v.src,
    error: v.error ? `${v.error.code} ${v.error.message}` : null,
  }))
}

/** Waits until the video plays: its time passes `beyond` seconds while not paused. */
export async function wait_playing(page, { beyond = 0.5, timeout = 20_000, testid = 'player-video' } = {}) {
  return eventually(`the video plays past ${beyond} s`, async () => {
    const s = await video_state(page, testid)
    return !s.paused && s.time > beyond ? s : false
  }, { timeout })
}

/** In site mode, searches the configured site and opens the result with this title. */
export async function open_site_title(page, query, title) {
  await page.getByTestId('nav-search').click()
  await page.getByTestId('mode-source').click()
  const box = page.getByTestId('site-search')
  await box.fill(query)
  await box.press('Enter')
  await page.getByTestId('grid-cell').filter({ hasText: title }).first().click()
  await page.getByTestId('view-title').waitFor()
}

/** On an open title page, plays the episode whose row shows `label` (its number or title). */
export async function play_episode_row(page, index) {
  await page.getByTestId('episode-row').nth(index).click()
  await page.getByTestId('player-view').waitFor()
}
