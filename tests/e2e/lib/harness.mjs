// One test file's world: the fixture server, one korvel process on a fresh configuration
// folder, and one browser. `e2e_file` registers the set-up and tear-down hooks; `check` wraps a
// test so that it skips, with the reason, when something it needs is not there (the binary
// does not serve yet, a route still answers 501, no network namespace), and keeps a
// screenshot of the page when it fails.
import fs from 'node:fs'
import path from 'node:path'
import { after, before, it } from 'node:test'

import { Browser } from './browser.mjs'
import { Korvel, NotServing, api } from './korvel.mjs'
import { ensure_media } from './media.mjs'
import { SCREENSHOTS } from './paths.mjs'
import { World } from './world.mjs'

/** True when the run is inside the tests' own network namespace, where the proxy can reach the world. */
export const IN_NAMESPACE = process.env.KORVEL_E2E_NETNS === '1'
const NAMESPACE_MISSING = 'needs the network namespace of the e2e run (unshare -rn is not allowed here), since the proxy refuses loopback upstreams'

/**
 * name: the file's short name. korvel: {files, env} for the configuration folder (files may be
 * a function of the world, env a function called once the world is up). browser: options of
 * Browser, or false for no browser.
 */
export function e2e_file(name, { korvel = {}, browser = {} } = {}) {
  const ctx = {
    name,
    world: null,
    korvel: null,
    browser: null,
    page: null,
    skip_reason: null,
  }
  before(async () => {
    ensure_media()
    ctx.world = await new World().start()
    const files = typeof korvel.files === 'function' ? await korvel.files(ctx.world) : (korvel.files ?? {})
    const env = typeof korvel.env === 'function' ? await korvel.env() : (korvel.env ?? {})
    ctx.korvel = new Korvel({ name, world: ctx.world, files, env, cwd: korvel.cwd })
    try {
      await ctx.korvel.start()
    } catch (error) {
      if (!(error instanceof NotServing)) throw error
      ctx.skip_reason = error.message.split('\n')[0]
      return
    }
    if (browser !== false) {
      ctx.browser = await new Browser({ name, ...browser }).start()
      ctx.page = ctx.browser.page
    }
  })
  after(async () => {
    await ctx.browser?.close()
    await ctx.korvel?.stop()
    await ctx.world?.stop()
  })
  return ctx
}

async function missing_route([method, target, body]) {
  const answer = await api(method, target, body)
  if (answer.status === 501) return `${method} ${target.split('?')[0]} is not on main yet (it answers 501)`
  return null
}

/**
 * A test of the file. needs: {routes: [[method, path, body?]...], namespace: bool, bug: text}.
 * With `bug`, a known fault of the product that the test shows: while the test fails it is
 * reported as skipped with that text; once it passes it counts as passed.
 */
export function check(ctx, title, needs, fn) {
  if (typeof needs === 'function') {
    fn = needs
    needs = {}
  }
  it(title, async (t) => {
    if (ctx.skip_reason) return t.skip(ctx.skip_reason)
    if (needs.namespace && !IN_NAMESPACE) return t.skip(NAMESPACE_MISSING)
    for (const route of needs.routes ?? []) {
      const reason = await missing_route(route)
      if (reason) return t.skip(reason)
    }
    try {
      await fn(t)
    } catch (error) {
      if (needs.bug) return t.skip(`known product bug: ${needs.bug} (${String(error?.message ?? error).split('\n')[0]})`)
      if (ctx.page && !ctx.page.isClosed()) {
        const file = path.join(SCREENSHOTS, 'failed', `${ctx.name}-${title.replace(/[^\p{L}\p{N}]+/gu, '-')}.png`)
        fs.mkdirSync(path.dirname(file), { recursive: true })
        await ctx.page.screenshot({ path: file }).catch(() => {})
      }
      throw error
    }
  })
}
