// Debian's Chromium driven by playwright-core: headless, software rendering, a new empty
// profile for every browser, nothing fetched from the network but the local server. The
// skip-times service the page asks directly is answered here, inside the browser.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'

import { chromium } from 'playwright-core'

import { ORIGIN } from './korvel.mjs'
import { E2E_BUILD, SCREENSHOTS } from './paths.mjs'

export const SKIP_TIMES_ORIGIN = 'https://api.aniskip.com'

export function chromium_path() {
  if (process.env.KORVEL_CHROMIUM) return process.env.KORVEL_CHROMIUM
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      const found = execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim()
      if (found) return found
    } catch {
      // not on PATH
    }
  }
  return null
}

const CHROMIUM_ARGS = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
  '--mute-audio',
]

let profile_counter = 0

export class Browser {
  /**
   * tour: leave the guided tour to show on the first start (default: marked done beforehand).
   * skip_times: (catalogue or site id, episode) -> {start, end} or null, answered for the
   * page's skip-times lookups.
   */
  constructor({ name, tour = false, skip_times = () => null, viewport = { width: 1280, height: 800 }, color_scheme = 'dark' }) {
    this.color_scheme = color_scheme
    this.name = name
    this.tour = tour
    this.skip_times = skip_times
    this.viewport = viewport
    this.context = null
    this.page = null
    this.errors = []
    this.skip_lookups = []
  }

  async start() {
    const executable = chromium_path()
    if (!executable) throw new Error('chromium is not on PATH (scripts/install-deps installs it)')
    const profile = path.join(E2E_BUILD, 'run', this.name, `profile-${++profile_counter}`)
    fs.rmSync(profile, { recursive: true, force: true })
    fs.mkdirSync(profile, { recursive: true })
    const downloads = path.join(E2E_BUILD, 'run', this.name, 'downloads')
    fs.mkdirSync(downloads, { recursive: true })
    this.context = await chromium.launchPersistentContext(profile, {
      executablePath: executable,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: this.viewport,
      acceptDownloads: true,
      downloadsPath: downloads,
      locale: 'en-US',
      colorScheme: this.color_scheme,
      timezoneId: 'UTC',
    })
    this.context.setDefaultTimeout(15_000)
    if (!this.tour) {
      await this.context.addInitScript(() => {
        try {
          if (localStorage.getItem('korvel.tour_done') === null) localStorage.setItem('korvel.tour_done', '1')
        } catch {
          // storage unavailable: the page counts the tour as done anyway
        }
      })
    }
    await this.context.route(`${SKIP_TIMES_ORIGIN}/**`, (route) => this.#answer_skip_times(route))
    this.page = this.context.pages()[0] ?? (await this.context.newPage())
    this.page.on('pageerror', (error) => this.errors.push(String(error?.stack ?? error)))
    return this
  }

  async #answer_skip_times(route) {
    const url = new URL(route.request().url())
    const match = url.pathname.match(/^\/v2\/skip-times\/([^/]+)\/([^/]+)$/)
    const interval = match ? this.skip_times(decodeURIComponent(match[1]), Number(match[2])) : null
    this.skip_lookups.push(url.href)
    const body = interval
      ? { found: true, results: [{ skipType: 'op', interval: { startTime: interval.start, endTime: interval.end }, episodeLength: 0 }] }
      : { found: false, results: [] }
    await route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify(body) })
  }

  /** Opens a page address of the local server ("/", "/?pip=1") and waits for the frame. */
  async open(address = '/', { frame = 'app-frame' } = {}) {
    await this.page.goto(`${ORIGIN}${address}`)
    if (frame) await this.page.getByTestId(frame).waitFor()
    return this.page
  }

  async reload({ frame = 'app-frame' } = {}) {
    await this.page.reload()
    if (frame) await this.page.getByTestId(frame).waitFor()
  }

  /** Saves a screenshot under build/e2e/screenshots for a person to look at. */
  async screenshot(name) {
    fs.mkdirSync(SCREENSHOTS, { recursive: true })
    const file = path.join(SCREENSHOTS, `${name}.png`)
    await this.page.screenshot({ path: file })
    return file
  }

  async close() {
    await this.context?.close()
    this.context = null
  }
}
