// The page as the program serves it from its own copy: the entry page, the single-page
// fallback's answers, and a stream played in the page's <video> through the stream proxy.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { describe } from 'node:test'

import { open_site_title, play_episode_row, use_site, wait_playing } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { raw_request } from './lib/korvel.mjs'
import { FRONTEND } from './lib/paths.mjs'

const HOST = { host: '127.0.0.1:10300' }
const NOT_FOUND_TEXT = { status: 404, type: 'text/plain; charset=utf-8', body: 'not found' }

function dist_assets() {
  const dir = path.join(FRONTEND, 'dist', 'assets')
  const names = fs.readdirSync(dir)
  return {
    js: names.find((n) => n.endsWith('.js')),
    css: names.find((n) => n.endsWith('.css')),
    dir,
  }
}

describe('front-end serving', () => {
  const ctx = e2e_file('serving')

  check(ctx, 'the page opens on a fresh configuration and shows the application frame', async () => {
    const page = await ctx.browser.open('/')
    await page.getByTestId('sidebar').waitFor()
    await page.getByTestId('top-bar').waitFor()
    assert.equal(await page.title(), 'Korvel')
    assert.equal(await page.locator('html').getAttribute('data-theme'), 'dark')
    await ctx.browser.screenshot('serving-first-start')
    assert.deepEqual(ctx.browser.errors, [])
  })

  check(ctx, 'app paths, the mini window address and any method get the entry page', async () => {
    const entry = fs.readFileSync(path.join(FRONTEND, 'dist', 'index.html'))
    const cases = [
      ['GET', '/'],
      ['GET', '//'],
      ['GET', '/?pip=1'],
      ['GET', '/library'],
      ['GET', '/settings/x'],
      ['POST', '/history'],
    ]
    for (const [method, target] of cases) {
      const answer = await raw_request(method, target, { headers: HOST })
      assert.equal(answer.status, 200, `${method} ${target}`)
      assert.equal(answer.headers['content-type'], 'text/html', `${method} ${target}`)
      assert.equal(answer.headers['cache-control'], 'no-cache', `${method} ${target}`)
      assert.ok(answer.bytes.equals(entry), `${method} ${target} is the built entry page`)
    }
  })

  check(ctx, 'the bundle and the style sheet go out whole with their types; the entry page names them', async () => {
    const { js, css, dir } = dist_assets()
    const entry_answer = await raw_request('GET', '/', { headers: HOST })
    const entry = entry_answer.text
    assert.match(entry, new RegExp(`<script type="module" crossorigin src="/assets/${js}">`))
    assert.match(entry, new RegExp(`<link rel="stylesheet" crossorigin href="/assets/${css}">`))
    assert.match(entry, /<div id="app"><\/div>/)
    const policy = entry_answer.headers['content-security-policy'] ?? ''
    assert.match(policy, /connect-src 'self' http:\/\/127\.0\.0\.1:10300 https:\/\/api\.aniskip\.com;/)
    assert.match(policy, /worker-src 'self' blob:;$/)
    assert.doesNotMatch(entry, /Content-Security-Policy/, 'the policy has one source: the header')
    for (const [name, type] of [[js, 'text/javascript'], [css, 'text/css']]) {
      const answer = await raw_request('GET', `/assets/${name}`, { headers: HOST })
      assert.equal(answer.status, 200, name)
      assert.equal(answer.headers['content-type'], type, name)
      assert.equal(answer.headers['cache-control'], 'no-cache', name)
      assert.equal(answer.headers.etag, undefined, `${name} has no validator`)
      assert.ok(answer.bytes.equals(fs.readFileSync(path.join(dir, name))), `${name} is the built file, byte for byte`)
    }
  })

  check(ctx, 'missing files, other spellings and dotted paths are 404 "not found" in plain text', async () => {
    const { js } = dist_assets()
    const cases = ['/favicon.ico', '/assets/missing.js', `/ASSETS/${js}`, '/assets/../index.html', '/library/cover.png']
    for (const target of cases) {
      const answer = await raw_request('GET', target, { headers: HOST })
      assert.deepEqual(
        { status: answer.status, type: answer.headers['content-type'], body: answer.text },
        NOT_FOUND_TEXT,
        target,
      )
    }
  })

  check(ctx, 'an /api/ path no route has is 404 "not found", never the entry page', async () => {
    for (const [method, target] of [['GET', '/api/unknown'], ['POST', '/api/nothing/here'], ['GET', '/api/']]) {
      const answer = await raw_request(method, target, { headers: HOST })
      assert.equal(answer.status, 404, `${method} ${target}`)
      assert.doesNotMatch(answer.headers['content-type'] ?? '', /html/, `${method} ${target}`)
      assert.match(answer.text, /not found/, `${method} ${target}`)
    }
  })

  check(ctx, 'an HLS episode plays in the page through /api/stream/{id} with hls.js', {
    namespace: true,
    routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/stream/1']],
  }, async () => {
    await use_site('anilibria')
    const page = await ctx.browser.open('/')
    await open_site_title(page, 'Стальной', 'Стальной рассвет')
    await play_episode_row(page, 0)
    const state = await wait_playing(page, { beyond: 1.5 })
    // hls.js plays from a Media Source object, not from the address itself.
    assert.match(state.src, /^blob:/)
    const proxied = ctx.world.seen('media', '/hls')
    assert.ok(proxied.some((r) => r.url.endsWith('index.m3u8')), 'the playlist came from the media host')
    assert.ok(proxied.some((r) => r.url.endsWith('.ts')), 'segments came from the media host')
    const streams = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name).filter((n) => n.includes('/api/stream/')))
    assert.ok(streams.some((n) => /\/api\/stream\/\d+$/.test(n)), `the playlist went through the proxy: ${streams.join(', ')}`)
    assert.ok(streams.some((n) => /\/api\/stream\/\d+\/p\?u=/.test(n)), 'segments went through the proxy')
    assert.ok(ctx.world.seen('anilibria', `/api/v1/anime/releases/${9001}`).length > 0)
    await ctx.browser.screenshot('serving-hls-playing')
  })
})
