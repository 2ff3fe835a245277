// The page hands an episode to the real native player (build/korvel --player) on a private
// Xvfb: the player reads the stream through the local server's proxy and opens its window, the
// page shows its hand-off state, and when the player ends (its user closes it) the page takes
// the episode back at the player's position.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, before, describe } from 'node:test'

import { eventually, get_config, update_config, use_site, video_state, wait_playing } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'
import { SCREENSHOTS } from './lib/paths.mjs'

const NEEDS = {
  namespace: true,
  routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/player/state']],
}
const TITLE = 'Стальной рассвет'

// The display the player's window goes on; Xvfb picks a free number and says which.
let xvfb = null
const env = { SDL_AUDIODRIVER: 'dummy' }

function start_xvfb() {
  return new Promise((resolve, reject) => {
    xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x720x24', '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'pipe', 'ignore'] })
    let out = ''
    xvfb.stdout.on('data', (chunk) => {
      out += chunk
      if (out.includes('\n')) resolve(`:${out.trim()}`)
    })
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before naming its display`)))
  })
}

function x11(command, args) {
  return execFileSync(command, args, { env: { ...process.env, DISPLAY: env.DISPLAY }, encoding: 'utf8' })
}

// The server's child in player mode, from every thread's list of children.
function player_pid(server_pid) {
  const tasks = `/proc/${server_pid}/task`
  for (const task of fs.readdirSync(tasks)) {
    for (const child of fs.readFileSync(`${tasks}/${task}/children`, 'utf8').split(' ').filter(Boolean)) {
      let cmdline = []
      try {
        cmdline = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0')
      } catch {
        continue  // ended meanwhile
      }
      if (cmdline[1] === '--player') return Number(child)
    }
  }
  return null
}

function player_window(pid) {
  try {
    return x11('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).trim().split('\n')[0] || null
  } catch {
    return null
  }
}

describe('the real native player', () => {
  before(async () => {
    env.DISPLAY = await start_xvfb()
  })
  after(() => xvfb?.kill())
  const ctx = e2e_file('native_player', { korvel: { env } })

  check(ctx, 'an episode handed to the real player shows the hand-off, plays in its window and comes back when it ends', NEEDS, async () => {
    const page = ctx.page
    const config = await get_config()
    await update_config({ player: { ...config.player, show_native_button: true } })
    await use_site('anilibria')
    await ctx.browser.open('/')
    await page.getByTestId('nav-search').click()
    const box = page.getByTestId('catalog-search')
    await box.fill(TITLE)
    await box.press('Enter')
    await page.getByTestId('catalog-cell').filter({ hasText: TITLE }).first().click()
    await page.getByTestId('view-title').waitFor()
    await eventually('the title is matched', async () => (await page.getByTestId('match-panel').getAttribute('data-state')) === 'found')
    await page.getByTestId('episode-row').nth(0).click()
    await page.getByTestId('player-view').waitFor()
    await wait_playing(page, { beyond: 1.5 })
    const playing_id = await page.getByTestId('player-video').getAttribute('data-video-id')

    const capabilities = (await api('GET', '/api/player')).json
    assert.equal(capabilities.available, true, 'the executable, the GPU library and a display are here')
    if ((await page.getByTestId('player-menu').count()) === 0) await page.getByTestId('player-menu-button').click()
    await page.getByTestId('menu-native').click()
    await eventually('the page shows the starting player', async () =>
      (await page.getByTestId('native-handoff').getAttribute('data-phase')) === 'starting',
    )
    const handed_at = (await video_state(page)).time
    assert.equal((await video_state(page)).paused, true, 'the page paused its own video')

    // The player runs: its own status through the server, its window on the display.
    const running = await eventually('the player answers with its picture', async () => {
      const state = (await api('GET', '/api/player/state')).json
      return state.running && state.loading === false && state.time_pos > handed_at + 1 ? state : false
    }, { timeout: 30_000 })
    assert.equal(running.title, `${TITLE} - Серия 1`)
    assert.deepEqual(running.video_size, [480, 270])
    assert.equal(running.mode, 'normal')
    await eventually('the page shows the running player', async () =>
      (await page.getByTestId('native-handoff').getAttribute('data-phase')) === 'playing',
    )
    await ctx.browser.screenshot('native-player-handoff')
    const pid = player_pid(ctx.korvel.child.pid)
    assert.ok(pid, 'the server started the player')
    const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')
    assert.equal(args[args.indexOf('--url') + 1], `http://127.0.0.1:10300/api/stream/${playing_id}`)
    const window = await eventually('the player window is on the display', async () => player_window(pid))
    fs.mkdirSync(SCREENSHOTS, { recursive: true })
    const shot = path.join(SCREENSHOTS, 'native-player-window.png')
    // The desktop shell's window may have been mapped over the player's: raise it, let it redraw.
    x11('xdotool', ['windowraise', window])
    await new Promise((resolve) => setTimeout(resolve, 300))
    x11('import', ['-window', window, shot])
    // The test pattern's many colours, not a black or flat window.
    const colours = x11('convert', [shot, '-scale', '64x36!', '-colors', '64', '-unique-colors', 'txt:-'])
      .split('\n').filter((line) => line.includes('#')).length
    assert.ok(colours >= 6, `the window shows the picture (${colours} colours in ${shot})`)
    const dark = x11('convert', [shot, '-scale', '32x18!', '-fx', 'max(r,max(g,b))<0.16', '-format', '%[fx:mean]', 'info:'])
    assert.ok(Number(dark) < 0.25, `the window is not mostly dark (${dark} of it in ${shot})`)

    // Its user closes the player (the q key in its window): the page takes the episode back
    // at the player's position and plays on.
    await sleep_until_beyond(running.time_pos + 1)
    x11('xdotool', ['windowfocus', '--sync', window])
    x11('xdotool', ['key', 'q'])
    await page.getByTestId('native-handoff').waitFor({ state: 'detached', timeout: 15_000 })
    const ended = (await api('GET', '/api/player/state')).json
    assert.equal(ended.running, false)
    assert.equal(ended.error, null, 'the player ended with code 0')
    assert.ok(ended.time_pos > handed_at + 1, `the player's position ${ended.time_pos}`)
    await eventually('the page plays on from the native position', async () => {
      const s = await video_state(page)
      return !s.paused && s.time >= ended.time_pos - 0.5
    })
    assert.equal(player_pid(ctx.korvel.child.pid), null, 'no player process is left')
    assert.deepEqual(ctx.browser.errors, [])
  })
})

// Waits until the player's own position passes `seconds`.
async function sleep_until_beyond(seconds) {
  await eventually(`the player passes ${seconds} s`, async () => {
    const state = (await api('GET', '/api/player/state')).json
    return state.running && state.time_pos > seconds
  }, { timeout: 20_000 })
}
