// KORVEL_FRONTEND_DIST: the page's files come from that folder instead of the program's own copy.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { describe } from 'node:test'

import { check, e2e_file } from './lib/harness.mjs'
import { raw_request } from './lib/korvel.mjs'
import { E2E_BUILD } from './lib/paths.mjs'

const FOLDER = path.join(E2E_BUILD, 'run', 'frontend_folder-dist')
const INDEX = '<!doctype html><title>folder build</title><div id="app">served from the folder</div>\n'
const SCRIPT = 'console.log("folder script")\n'

function write_folder() {
  fs.rmSync(FOLDER, { recursive: true, force: true })
  fs.mkdirSync(path.join(FOLDER, 'assets'), { recursive: true })
  fs.writeFileSync(path.join(FOLDER, 'index.html'), INDEX)
  fs.writeFileSync(path.join(FOLDER, 'assets', 'extra.js'), SCRIPT)
  fs.writeFileSync(path.join(E2E_BUILD, 'run', 'outside.txt'), 'outside the folder\n')
}

describe('front end from a folder', () => {
  write_folder()
  const ctx = e2e_file('frontend_folder', { korvel: { env: { KORVEL_FRONTEND_DIST: FOLDER } }, browser: false })
  const get = (target) => raw_request('GET', target, { headers: { host: '127.0.0.1:10300' } })

  check(ctx, 'the folder\'s entry page and files are served in place of the built-in ones', async () => {
    const root = await get('/')
    assert.equal(root.status, 200)
    assert.equal(root.text, INDEX)
    const script = await get('/assets/extra.js')
    assert.equal(script.status, 200)
    assert.equal(script.text, SCRIPT)
    assert.match(script.headers['content-type'], /javascript/)
  })

  check(ctx, 'nothing outside the folder is reachable and API paths stay API answers', async () => {
    for (const target of ['/../outside.txt', '/assets/../../outside.txt', '/%2e%2e/outside.txt']) {
      const answer = await get(target)
      assert.equal(answer.status, 404, target)
      assert.doesNotMatch(answer.text, /outside the folder/, target)
    }
    const missing = await get('/missing.js')
    assert.equal(missing.status, 404)
    const api = await get('/api/unknown')
    assert.equal(api.status, 404)
    assert.doesNotMatch(api.text, /served from the folder/)
    const health = await get('/api/health')
    assert.equal(health.status, 200)
  })
})
