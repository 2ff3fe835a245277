// Hand-offs of the web player: to the native player (the fake player from the build's tests,
// speaking the control protocol, under Xvfb), to the mini window (the shell's answers given
// inside the browser, so no real window opens), and the mini window app under ?pip=1
// playing its session and reporting to the real server.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'
import { after, describe } from 'node:test'

import { eventually, get_config, update_config, use_site, video_state, wait_playing } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api, ORIGIN } from './lib/korvel.mjs'
import { BUILD, E2E_BUILD } from './lib/paths.mjs'

const FAKE_PLAYER = path.join(BUILD, 'tests', 'korvel_fake_player')
const RECORD = path.join(E2E_BUILD, 'run', 'handoffs', 'fake-player.record')
const DISPLAY = `:${170 + (process.pid % 50)}`
const NEEDS = {
  namespace: true,
  routes: [['GET', '/api/catalog'], ['GET', '/api/episode/x/sources'], ['GET', '/api/player/state']],
}

fs.mkdirSync(path.dirname(RECORD), { recursive: true })
fs.rmSync(RECORD, { force: true })
const xvfb = spawn('Xvfb', [DISPLAY, '-screen', '0', '640x480x24', '-nolisten', 'tcp'], { stdio: 'ignore' })
after(() => xvfb.kill())

async function open_catalogue_title(page, name) {
  await page.getByTestId('nav-search').click()
  const box = page.getByTestId('catalog-search')
  await box.fill(name)
  await box.press('Enter')
  await page.getByTestId('catalog-cell').filter({ hasText: name }).first().click()
  await page.getByTestId('view-title').waitFor()
  await eventually('the title is matched', async () => (await page.getByTestId('match-panel').getAttribute('data-state')) === 'found')
}

async function open_menu(page) {
  if ((await page.getByTestId('player-menu').count()) === 0) await page.getByTestId('player-menu-button').click()
  if ((await page.getByTestId('menu-back').count()) > 0) await page.getByTestId('menu-back').click()
}

function fake_launches() {
  if (!fs.existsSync(RECORD)) return []
  return fs.readFileSync(RECORD, 'utf8').split('\n').filter((l) => l.startsWith('[')).map((l) => JSON.parse(l))
}

describe('player hand-offs', () => {
  const ctx = e2e_file('handoffs', {
    korvel: {
      env: {
        KORVEL_PLAYER_PROGRAM: FAKE_PLAYER,
        FAKE_PLAYER_RECORD: RECORD,
        FAKE_PLAYER_PICTURE_MS: '1500',
        DISPLAY,
      },
    },
  })
  // The shell's answers: a mini window that opens, and its state as the test sets it.
  const shell = { sessions: [], state: null }
  let video_id = null

  check(ctx, 'the mini-window hand-off posts the session, follows its state and takes playback back', NEEDS, async () => {
    const page = ctx.page
    await page.route(`${ORIGIN}/api/window/pip`, async (route) => {
      if (route.request().method() === 'GET') return route.fulfill({ json: { supported: true } })
      shell.sessions.push(JSON.parse(route.request().postData()))
      return route.fulfill({ json: { ok: true } })
    })
    await page.route(`${ORIGIN}/api/window/pip/state`, async (route) =>
      shell.state ? route.fulfill({ json: shell.state }) : route.continue(),
    )
    shell.state = { action: null, duration: 60, open: true, paused: false, time: 3 }
    const config = await get_config()
    await update_config({ player: { ...config.player, show_native_button: true } })
    await use_site('anilibria')
    await ctx.browser.open('/')
    await open_catalogue_title(page, 'Стальной рассвет')
    await page.getByTestId('episode-row').nth(0).click()
    await page.getByTestId('player-view').waitFor()
    await wait_playing(page, { beyond: 1 })
    video_id = await page.getByTestId('player-video').getAttribute('data-video-id')

    await open_menu(page)
    await page.getByTestId('menu-popout').click()
    await page.getByTestId('mini-window-bar').waitFor()
    assert.equal(shell.sessions.length, 1)
    const { session } = shell.sessions[0]
    assert.equal(String(session.video_id), video_id)
    assert.equal(session.type, 'hls')
    assert.equal(session.title, 'Стальной рассвет - Серия 1')
    assert.ok(session.start >= 1, `start ${session.start}`)
    assert.equal(await page.getByTestId('player-view').count(), 0, 'the main window gave playback away')
    await ctx.browser.screenshot('handoff-mini-window-bar')

    shell.state = { action: 'return', duration: 60, open: false, paused: true, time: 7 }
    await page.getByTestId('player-view').waitFor()
    await eventually('the page goes on from the mini window position', async () => {
      const s = await video_state(page)
      return !s.paused && s.time >= 7 && s.time < 12
    })
    assert.equal(await page.getByTestId('mini-window-bar').count(), 0)
    shell.state = null
  })

  check(ctx, 'the page in ?pip=1 plays its session and reports its progress to the server', NEEDS, async () => {
    assert.ok(video_id, 'a video id from the first test')
    const mini = await ctx.browser.context.newPage()
    await mini.route(`${ORIGIN}/api/window/pip/session`, (route) =>
      route.fulfill({ json: { video_id: Number(video_id), type: 'hls', title: 'Стальной рассвет - Серия 1', start: 4 } }),
    )
    await mini.goto(`${ORIGIN}/?pip=1`)
    await mini.getByTestId('mini-window-app').waitFor()
    await wait_playing(mini, { beyond: 4.5, testid: 'mini-window-video' })
    assert.equal((await mini.getByTestId('mini-title').textContent()).trim(), 'Стальной рассвет - Серия 1')
    await eventually('the server hears the mini window', async () => {
      const state = (await api('GET', '/api/window/pip/state')).json
      return state.open === true && state.time > 4 && state.paused === false
    })
    await mini.mouse.move(100, 100)
    await mini.screenshot({ path: path.join(E2E_BUILD, 'screenshots', 'handoff-mini-window-app.png') })
    await mini.getByTestId('mini-return').click()
    await eventually('the return reaches the server', async () => {
      const state = (await api('GET', '/api/window/pip/state')).json
      return state.open === false && state.action === 'return' && state.paused === true
    })
    await mini.close()
  })

  check(ctx, 'an episode handed to the native player shows the hand-off and comes back when the player ends', NEEDS, async () => {
    const page = ctx.page
    await wait_playing(page, { beyond: 1 })
    const playing_id = await page.getByTestId('player-video').getAttribute('data-video-id')
    const capabilities = (await api('GET', '/api/player')).json
    assert.equal(capabilities.available, true, 'the fake player, a display and a GPU library are here')
    await open_menu(page)
    await page.getByTestId('menu-native').click()
    await eventually('the page shows the starting player', async () =>
      (await page.getByTestId('native-handoff').getAttribute('data-phase')) === 'starting',
    )
    assert.equal((await video_state(page)).paused, true, 'the page paused its own video')
    await eventually('the player runs', async () =>
      (await page.getByTestId('native-handoff').getAttribute('data-phase')) === 'playing',
    )
    await ctx.browser.screenshot('handoff-native')
    const args = fake_launches().at(-1)
    assert.ok(args, 'the fake player was started')
    assert.equal(args[args.indexOf('--url') + 1], `http://127.0.0.1:10300/api/stream/${playing_id}`)
    assert.equal(args[args.indexOf('--title') + 1], 'Стальной рассвет - Серия 1')
    const start = Number(args[args.indexOf('--start') + 1])
    assert.ok(start > 1, `--start ${start}`)

    // The player ends: the page takes the episode back at the player's position.
    assert.equal((await api('POST', '/api/player/control', { action: 'stop' })).status, 200)
    await page.getByTestId('native-handoff').waitFor({ state: 'detached' })
    await eventually('the page plays on from the native position', async () => {
      const s = await video_state(page)
      return !s.paused && s.time >= start
    })
  })

  check(ctx, 'with the window, media and presence routes refusing the page keeps working', NEEDS, async () => {
    const page = ctx.page
    await page.unroute(`${ORIGIN}/api/window/pip`)
    await page.route(`${ORIGIN}/api/window/pip`, (route) => route.fulfill({ status: 501, json: { error: 'no native window', ok: false } }))
    await page.route(`${ORIGIN}/api/media/state`, (route) => route.fulfill({ status: 501, json: { error: 'not implemented' } }))
    await page.route(`${ORIGIN}/api/discord/presence`, (route) => route.fulfill({ json: { ok: false, reason: 'disabled' } }))
    await ctx.browser.reload()
    await page.getByTestId('nav-search').click()
    await open_catalogue_title(page, 'Стальной рассвет')
    await page.getByTestId('episode-row').nth(1).click()
    await page.getByTestId('player-view').waitFor()
    await wait_playing(page, { beyond: 1 })
    await open_menu(page)
    await page.getByTestId('handoff-buttons').waitFor()
    assert.equal(await page.getByTestId('menu-popout').count(), 0, 'no mini window where the route refuses')
    assert.deepEqual(ctx.browser.errors, [])
  })
})
