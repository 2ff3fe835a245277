// The settings view: every section edited, saved with the one button and read back after a
// reload, with the tokens the form did not touch kept; no save before the settings have loaded;
// the Shikimori pull and push against the fixture catalogue's user lists.
import assert from 'node:assert/strict'
import { describe } from 'node:test'

import { MOON_GARDEN, QUIET_HARBOUR, SHIKI_USER, STEEL_DAWN, title } from './lib/catalogue_data.mjs'
import { eventually, get_config, update_config } from './lib/flows.mjs'
import { check, e2e_file } from './lib/harness.mjs'
import { api } from './lib/korvel.mjs'

const ANILIB_TOKEN = 'anilib-token-kept'
const text = async (locator) => (await locator.textContent()).trim()

async function open_settings(page) {
  await page.getByTestId('nav-settings').click()
  await page.getByTestId('view-settings').waitFor()
  await eventually('the settings are loaded', async () => (await page.getByTestId('settings-save').getAttribute('data-loaded')) === '1')
}

async function save(page) {
  await page.getByTestId('settings-save').click()
  await page.getByTestId('settings-saved').waitFor()
}

describe('settings view', () => {
  const ctx = e2e_file('settings')

  check(ctx, 'the save button waits for the settings to load', async () => {
    const page = await ctx.browser.open('/')
    let release
    const held = new Promise((resolve) => { release = resolve })
    await page.route('http://127.0.0.1:10300/api/settings', async (route) => {
      if (route.request().method() === 'GET') await held
      await route.continue()
    })
    await ctx.browser.reload()
    await page.getByTestId('nav-settings').click()
    const button = page.getByTestId('settings-save')
    assert.equal(await button.getAttribute('data-loaded'), '0')
    assert.equal(await button.isDisabled(), true)
    release()
    await eventually('enabled once loaded', async () => !(await button.isDisabled()))
    await page.unroute('http://127.0.0.1:10300/api/settings')
  })

  check(ctx, 'without the shader pack the upscaler section says once where to put it, and marks the profiles', {
    routes: [['GET', '/api/player']],
  }, async () => {
    const page = await ctx.browser.open('/')
    await open_settings(page)
    const note = page.getByTestId('settings-shaders-missing')
    await note.waitFor()
    assert.equal(await note.count(), 1)
    const folder = (await api('GET', '/api/player')).json.shaders_dir
    assert.match(folder, /korvel\/shaders$/)
    assert.equal(await text(note), `The Anime4K shader pack is not installed, so the upscaler cannot run. Put its .glsl files into ${folder} and restart Korvel.`)
    const options = await page.getByTestId('settings-model').locator('option').allTextContents()
    assert.ok(options.length > 0 && options.every((o) => o.trim().endsWith('(not installed)')), options.join(' | '))
    await note.scrollIntoViewIfNeeded()
    await ctx.browser.screenshot('settings-no-pack')
  })

  check(ctx, 'every section is saved and read back after a reload; tokens are kept', async () => {
    await update_config({ anilib_token: ANILIB_TOKEN })
    const page = await ctx.browser.open('/')
    await open_settings(page)
    assert.equal(await page.getByTestId('settings-anilib-state').getAttribute('data-set'), '1')

    await page.getByTestId('settings-extractor').selectOption('anilibria')
    await page.getByTestId('settings-quality-720').click()
    await page.getByTestId('settings-proxy').fill('  socks5://127.0.0.1:1080  ')
    await page.getByTestId('settings-header-add').click()
    await page.getByTestId('settings-header-name').last().fill('X-E2E')
    await page.getByTestId('settings-header-value').last().fill('on')
    await page.getByTestId('settings-header-add').click()
    await page.getByTestId('settings-header-value').last().fill('a row without a name is dropped')
    await page.getByTestId('settings-discord-enable').check()
    await page.getByTestId('settings-media-enable').uncheck()
    await page.getByTestId('settings-notify-enable').uncheck()
    await page.getByTestId('settings-notify-interval').selectOption('15')
    await page.getByTestId('settings-shikimori-user').fill(SHIKI_USER.nick)
    await page.getByTestId('settings-shikimori-token').fill(SHIKI_USER.token)
    await page.getByTestId('settings-model').selectOption('quality')
    await page.getByTestId('settings-gpu-backend').selectOption('cpu')
    await page.getByTestId('settings-scale').selectOption('4')
    await page.getByTestId('settings-native-button').check()
    await page.getByTestId('settings-framegen-enable').check()
    await page.getByTestId('settings-framegen-mult-3').click()
    await page.getByTestId('settings-cache-ttl').fill('600')
    await page.getByTestId('settings-timeout').fill('30')
    await page.getByTestId('settings-chunk-size').fill('512')
    await ctx.browser.screenshot('settings-edited')
    await save(page)

    const config = await get_config()
    assert.equal(config.extractor, 'anilibria')
    assert.equal(config.quality, 720)
    assert.equal(config.proxy, 'socks5://127.0.0.1:1080')
    assert.deepEqual(config.headers, [['X-E2E', 'on']])
    assert.equal(config.discord.enabled, true)
    assert.equal(config.media.enabled, false)
    assert.deepEqual(config.notify, { enabled: false, interval_min: 15 })
    assert.equal(config.shikimori_user, SHIKI_USER.nick)
    assert.equal(config.shikimori_token, SHIKI_USER.token)
    assert.equal(config.anilib_token, ANILIB_TOKEN, 'the AniLib token the form did not touch is kept')
    assert.deepEqual(
      { ...config.player.upscaler, visible_models: undefined },
      { enabled: true, model: 'Quality', gpu_backend: 'Cpu', scale: 4, visible_models: undefined },
    )
    assert.equal(config.player.show_native_button, true)
    assert.deepEqual(config.player.framegen, { enabled: true, engine: 'rife', multiplier: 3 })
    assert.equal(config.cache_ttl, 600)
    assert.equal(config.timeout, 30)
    assert.equal(config.chunk_size, 524288)

    await ctx.browser.reload()
    await open_settings(page)
    assert.equal(await page.getByTestId('settings-extractor').inputValue(), 'anilibria')
    assert.equal(await page.getByTestId('settings-quality-720').getAttribute('aria-pressed'), 'true')
    assert.equal(await page.getByTestId('settings-proxy').inputValue(), 'socks5://127.0.0.1:1080')
    assert.equal(await page.getByTestId('settings-header-row').count(), 1)
    assert.equal(await page.getByTestId('settings-header-name').inputValue(), 'X-E2E')
    assert.equal(await page.getByTestId('settings-discord-enable').isChecked(), true)
    assert.equal(await page.getByTestId('settings-media-enable').isChecked(), false)
    assert.equal(await page.getByTestId('settings-notify-enable').isChecked(), false)
    assert.equal(await page.getByTestId('settings-notify-interval').inputValue(), '15')
    assert.equal(await page.getByTestId('settings-shikimori-token').inputValue(), SHIKI_USER.token)
    assert.equal(await page.getByTestId('settings-model').inputValue(), 'quality')
    assert.equal(await page.getByTestId('settings-gpu-backend').inputValue(), 'cpu')
    assert.equal(await page.getByTestId('settings-scale').inputValue(), '4')
    assert.equal(await page.getByTestId('settings-native-button').isChecked(), true)
    assert.equal(await page.getByTestId('settings-framegen-mult-3').getAttribute('aria-pressed'), 'true')
    assert.equal(await page.getByTestId('settings-chunk-size').inputValue(), '512')
    assert.equal(await page.getByTestId('settings-anilib-state').getAttribute('data-set'), '1')
    // The site chosen here is the page's site too.
    await page.getByTestId('nav-search').click()
    assert.equal(await text(page.getByTestId('mode-source')), 'anilibria')

    // Undo what would change how the server fetches, for the tests that follow.
    await open_settings(page)
    await page.getByTestId('settings-proxy').fill('')
    await page.getByTestId('settings-header-remove').click()
    await save(page)
    const undone = await get_config()
    assert.equal(undone.proxy, null)
    assert.deepEqual(undone.headers, [])
    assert.equal(undone.anilib_token, ANILIB_TOKEN)
  })

  check(ctx, 'the default related tab and the AniLib token are set at once, without the save button', async () => {
    const page = ctx.page
    await open_settings(page)
    await page.getByTestId('settings-related-tab-manga').click()
    assert.equal(await page.evaluate(() => localStorage.getItem('korvel.defaultRelatedTab')), 'manga')
    await ctx.browser.reload()
    await open_settings(page)
    assert.equal(await page.getByTestId('settings-related-tab-manga').getAttribute('aria-pressed'), 'true')
    await page.getByTestId('settings-related-tab-anime').click()

    await page.getByTestId('settings-anilib-logout').click()
    await eventually('the token is cleared', async () => (await page.getByTestId('settings-anilib-state').getAttribute('data-set')) === '0')
    assert.equal(await text(page.getByTestId('settings-anilib-message')), 'Token cleared.')
    assert.equal((await get_config()).anilib_token, null)
    // Without a desktop shell the sign-in window cannot open.
    await page.getByTestId('settings-anilib-login').click()
    await eventually('the sign-in failure is shown', async () => /desktop app only/.test(await text(page.getByTestId('settings-anilib-message'))))
  })

  check(ctx, 'a failed save shows the server\'s error and keeps the edits', async () => {
    const page = ctx.page
    await open_settings(page)
    await page.getByTestId('settings-timeout').fill('45')
    await page.route('http://127.0.0.1:10300/api/settings', async (route) => {
      if (route.request().method() === 'POST') {
        await route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'save failed', status: 500, detail: 'disk full' }) })
      } else {
        await route.continue()
      }
    })
    await page.getByTestId('settings-save').click()
    await eventually('the error is shown', async () => (await text(page.getByTestId('settings-error'))) === 'save failed: disk full')
    assert.equal(await page.getByTestId('settings-timeout').inputValue(), '45')
    await page.unroute('http://127.0.0.1:10300/api/settings')
    assert.equal((await get_config()).timeout, 30)
  })

  check(ctx, 'Shikimori pull brings the user\'s lists into the library; push sends the library back', {
    routes: [['GET', '/api/library']],
  }, async () => {
    const page = ctx.page
    await open_settings(page)
    // Typed but not saved: the pull saves the form first, so it goes with this token.
    await page.getByTestId('settings-shikimori-user').fill(SHIKI_USER.nick)
    await page.getByTestId('settings-shikimori-token').fill(SHIKI_USER.token)
    await page.getByTestId('settings-shikimori-mode').selectOption('merge')
    const mark = ctx.world.requests.length
    await page.getByTestId('settings-shikimori-import').click()
    const message = page.getByTestId('settings-shikimori-message')
    await eventually('the pull reports', async () => (await message.count()) === 1 && (await message.getAttribute('data-ok')) === '1', { timeout: 30_000 })
    assert.equal(await text(message), 'Imported: +3 new, 0 updated, 0 skipped, 0 rejected')
    const pulled = ctx.world.requests.slice(mark).filter((r) => r.role === 'shikimori' && r.url.startsWith(`/api/v1/users/${SHIKI_USER.nick}/userlists`))
    assert.ok(pulled.length >= 1)
    assert.ok(pulled.every((r) => r.headers.authorization === `Bearer ${SHIKI_USER.token}`))
    const library = (await api('GET', '/api/library')).json.entries
    const by_id = Object.fromEntries(library.map((e) => [e.id, e.status]))
    assert.deepEqual(by_id, { [STEEL_DAWN]: 'watching', [QUIET_HARBOUR]: 'completed', [MOON_GARDEN]: 'planned' })

    // A status changed here and a title added here go back to the service.
    const moon = library.find((e) => e.id === MOON_GARDEN)
    assert.equal((await api('PUT', `/api/library/${MOON_GARDEN}`, { ...moon, status: 'watching' })).status, 200)
    const filler = title(201)
    const added = {
      id: filler.id, title: filler.russian, name: filler.name, poster: '', poster_full: '', kind: filler.kind, year: filler.year,
      score: filler.score, episodes: filler.episodes, episodes_aired: filler.episodes_aired, status: 'dropped', liked: false, favorite: false,
    }
    assert.equal((await api('PUT', `/api/library/${filler.id}`, added)).status, 200)
    await page.getByTestId('settings-shikimori-export').click()
    await eventually('the push reports', async () => /^Sent: /.test(await text(message)), { timeout: 60_000 })
    assert.match(await text(message), /^Sent: \+1 new, 1 updated, 2 same, 0 failed$/)
    const moon_entry = ctx.world.user_list.find((e) => e.anime === MOON_GARDEN)
    assert.equal(moon_entry.status, 'watching')
    const created = ctx.world.user_list.find((e) => e.anime === filler.id)
    assert.equal(created?.status, 'dropped')
    const post = ctx.world.requests.find((r) => r.method === 'POST' && r.url === '/api/v1/userlists')
    assert.equal(post.body.split('&')[0], `user_list%5Btarget_id%5D=${SHIKI_USER.id}`)
  })

  check(ctx, 'without a token the pull shows the server\'s refusal', {
    routes: [['GET', '/api/library']],
  }, async () => {
    const page = ctx.page
    await open_settings(page)
    await page.getByTestId('settings-shikimori-token').fill('')
    await page.getByTestId('settings-shikimori-import').click()
    const message = page.getByTestId('settings-shikimori-message')
    await eventually('the refusal is shown', async () => (await message.count()) === 1 && (await message.getAttribute('data-ok')) === '0')
    assert.match(await text(message), /токен и ник Shikimori не заданы в настройках/)
  })
})
