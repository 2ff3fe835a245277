// The program started the way `make run` starts it: build/korvel from the checkout's root, where
// it finds the built front end in frontend/dist and serves the page from that folder.
import assert from 'node:assert/strict'
import fs from 'node:fs'
import path from 'node:path'
import { describe } from 'node:test'

import { check, e2e_file } from './lib/harness.mjs'
import { raw_request } from './lib/korvel.mjs'
import { FRONTEND } from './lib/paths.mjs'

describe('make run', () => {
  const ctx = e2e_file('make_run', { korvel: { cwd: path.dirname(FRONTEND) } })

  check(ctx, 'opening http://127.0.0.1:10300/ shows the page built in frontend/dist', async () => {
    const entry = await raw_request('GET', '/', { headers: { host: '127.0.0.1:10300' } })
    assert.equal(entry.status, 200)
    assert.equal(entry.text, fs.readFileSync(path.join(FRONTEND, 'dist', 'index.html'), 'utf8'))
    const page = await ctx.browser.open('/')
    await page.getByTestId('sidebar').waitFor()
    await page.getByTestId('main-area').waitFor()
    assert.equal(await page.title(), 'Korvel')
    await ctx.browser.screenshot('make-run-page')
    assert.deepEqual(ctx.browser.errors, [])
  })
})
