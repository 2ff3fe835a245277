// The page's update prompts against the fixture update service: a newer version is offered in
// the settings view and the top bar, and an install shows its download's progress. The package
// is signed by the trusted key but holds another version than the manifest offers, so the
// install ends refused once it has come and the program under test is never replaced. Updates are the desktop application's: korvel runs with its
// shell on an X server of the test's own, and the page is opened in Chromium beside it.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import crypto from 'node:crypto'
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import { after, before, describe } from 'node:test'

import { eventually } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'
import { KORVEL_BIN } from './lib/paths.mjs'
import { Display, shell_missing } from './lib/shell.mjs'

// A key made now: it goes to the program and signs the package.
const keys_dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-e2e-keys-'))
function make_key(name) {
  const pub = path.join(keys_dir, `${name}.pub`)
  const sec = path.join(keys_dir, `${name}.key`)
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'ignore' })
  return { pub, sec }
}
const trusted = make_key('trusted')
const package_bytes = Buffer.concat([Buffer.from('korvel-version:0.8.0\0'), crypto.randomBytes(240 * 1024)])
const package_file = path.join(keys_dir, 'korvel')
fs.writeFileSync(package_file, package_bytes)
execFileSync('minisign', ['-S', '-s', trusted.sec, '-m', package_file, '-t', 'korvel 0.8.0'], { stdio: 'ignore' })
const signature = fs.readFileSync(`${package_file}.minisig`, 'utf8')
const pubkey = fs.readFileSync(trusted.pub).toString('base64')

const MODULES = ['libkorvel-player.so', 'libkorvel-shell.so']

describe('update prompts', () => {
  const missing = shell_missing()
  const display = new Display()
  before(async () => {
    if (!missing) await display.start()
  })
  const ctx = e2e_file('update', {
    korvel: {
      env: () => ({
        KORVEL_UPDATE_PUBKEY: pubkey,
        DISPLAY: display.name ?? null,
        ...(process.getuid?.() === 0 ? { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } : {}),
        WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
      }),
    },
  })
  after(() => {
    display.stop()
    fs.rmSync(keys_dir, { recursive: true, force: true })
  })

  check(ctx, 'a newer version is offered, and its install shows progress', async (t) => {
    if (missing) return t.skip(missing)
    // The shell registers the updater once its window is up.
    await eventually('the desktop shell offers updates', async () => (await api('GET', '/api/update')).json?.supported === true, { timeout: 30_000 })
    const before = fs.statSync(KORVEL_BIN)
    const world = ctx.world
    const file = (name) => ({ url: `${world.origin('updates')}/pkg/${name}`, signature })
    world.update_manifest = {
      version: '0.9.0',
      notes: 'Fixture release',
      pub_date: '2026-03-01T09:05:00Z',
      platforms: { 'linux-x86_64': { ...file('korvel'), modules: Object.fromEntries(MODULES.map((m) => [m, file(m)])) } },
    }
    world.update_package = package_bytes
    world.update_piece = 8 * 1024
    world.update_piece_delay_ms = 120

    const page = await ctx.browser.open('/')
    await page.getByTestId('nav-settings').click()
    await page.getByTestId('view-settings').waitFor()
    await page.getByTestId('settings-section-update').waitFor()
    assert.equal((await page.getByTestId('settings-update-version').textContent()).trim(), '0.2.7')
    await page.getByTestId('settings-update-check').click()
    const offered = page.getByTestId('settings-update-available')
    await offered.waitFor()
    assert.match(await offered.textContent(), /0\.9\.0/)
    assert.match(await offered.textContent(), /Fixture release/)
    await page.getByTestId('update-badge').waitFor()
    assert.match(await page.getByTestId('update-badge').textContent(), /0\.9\.0/)
    await ctx.browser.screenshot('update-offered')

    await page.getByTestId('settings-update-install').click()
    const progress = page.getByTestId('settings-update-progress')
    await progress.waitFor()
    await eventually('part of the package has come', async () => {
      const text = (await progress.textContent()) ?? ''
      const percent = Number((text.match(/(\d+)%/) ?? [])[1] ?? 0)
      return percent > 0 && percent < 100
    })
    await ctx.browser.screenshot('update-downloading')

    // The package is not the version offered: refused, said, and nothing replaced.
    const message = page.getByTestId('settings-update-message')
    await message.waitFor({ timeout: 30_000 })
    assert.match(await message.textContent(), /is version 0\.8\.0, not the 0\.9\.0 the manifest offers/)
    const state = await api('GET', '/api/update')
    assert.equal(state.json.status.stage, 'error')
    assert.equal(state.json.available, true)
    const after = fs.statSync(KORVEL_BIN)
    assert.equal(after.size, before.size)
    assert.equal(after.mtimeMs, before.mtimeMs)
    assert.deepEqual(fs.readdirSync(path.dirname(KORVEL_BIN)).filter((n) => n.includes('.tmp-')), [])
  })
})
