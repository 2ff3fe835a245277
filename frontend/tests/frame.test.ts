import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { dirname, join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { is_devtools_key, is_mini_window } from '../src/boot'
import { escape_action } from '../src/frame/keys'
import { clamp_position, create_drag_tracker } from '../src/frame/floating_drag'
import { swipe_result } from '../src/frame/recent_swipe'
import { view_title_key, NAV_ITEMS } from '../src/frame/nav_items'
import { SERVER_ORIGIN, SKIP_TIMES_ORIGIN } from '../src/api/origin'

describe('boot', () => {
  it.each([
    ['?pip=1', true],
    ['?pip', true],
    ['?a=1&pip=', true],
    ['', false],
    ['?pipe=1', false],
  ])('the query %j starts the mini window: %s', (search, mini) => {
    expect(is_mini_window(search)).toBe(mini)
  })

  it.each([
    [{ key: 'F12' }, true],
    [{ key: 'I', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'i', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'j', metaKey: true, shiftKey: true }, true],
    [{ key: 'C', ctrlKey: true, shiftKey: true }, true],
    [{ key: 'I' }, false],
    [{ key: 'i', ctrlKey: true }, false],
    [{ key: 'k', ctrlKey: true, shiftKey: true }, false],
  ])('%o is a developer-tools key: %s', (event, swallowed) => {
    expect(is_devtools_key({ ctrlKey: false, metaKey: false, shiftKey: false, ...event })).toBe(swallowed)
  })
})

describe('Escape in the frame', () => {
  const base = { player_view: false, focus_tag: 'BODY', panel_open: false, title_open: false }
  it.each([
    [{ player_view: true, title_open: true, panel_open: true }, 'none'],
    [{ focus_tag: 'INPUT', title_open: true }, 'none'],
    [{ focus_tag: 'textarea', panel_open: true }, 'none'],
    [{ panel_open: true, title_open: true }, 'close-panel'],
    [{ title_open: true }, 'back'],
    [{}, 'none'],
  ])('%o gives %s', (state, action) => {
    expect(escape_action({ ...base, ...state })).toBe(action)
  })
})

describe('dragging the floating player', () => {
  const box = { width: 288, height: 162 }
  const viewport = { width: 1000, height: 700 }

  it('a 4 px movement is a click, a 6 px one is a drag', () => {
    const tracker = create_drag_tracker()
    tracker.press(100, 100, { left: 500, top: 400 })
    expect(tracker.move(104, 100, box, viewport)).toBeNull()
    expect(tracker.release()).toBe(false)
    tracker.press(100, 100, { left: 500, top: 400 })
    expect(tracker.move(106, 100, box, viewport)).toEqual({ left: 506, top: 400 })
    expect(tracker.move(103, 101, box, viewport)).toEqual({ left: 503, top: 401 })
    expect(tracker.release()).toBe(true)
    expect(tracker.pressed).toBe(false)
  })

  it.each([
    [{ left: -40, top: 10 }, box, { left: 0, top: 10 }],
    [{ left: 900, top: 650 }, box, { left: 712, top: 538 }],
    [{ left: 900, top: 650 }, { width: 0, height: 0 }, { left: 616, top: 484 }],
  ])('%o with box %o stays inside the window at %o', (pos, size, expected) => {
    expect(clamp_position(pos, size, viewport)).toEqual(expected)
  })
})

describe('swiping a recent title', () => {
  it.each([
    [40, 10, 'pin'],
    [-40, 10, 'remove'],
    [29, 0, null],
    [40, 30, null],
    [45, 30, 'pin'],
  ] as const)('dx %s dy %s gives %s', (dx, dy, result) => {
    expect(swipe_result(dx, dy)).toBe(result)
  })
})

describe('navigation items', () => {
  it('come in their order with their labels, and the search view is titled Home', () => {
    expect(NAV_ITEMS.map((i) => [i.key, i.label])).toEqual([
      ['search', 'nav.home'],
      ['ongoing', 'nav.ongoing'],
      ['library', 'nav.library'],
      ['history', 'nav.history'],
      ['settings', 'nav.settings'],
      ['debug', 'nav.debug'],
    ])
    expect(view_title_key('search')).toBe('nav.home')
    expect(view_title_key('debug')).toBe('nav.debug')
  })
})

describe('the entry page', () => {
  const root = join(dirname(fileURLToPath(import.meta.url)), '..')
  const html = readFileSync(join(root, 'index.html'), 'utf8')
  // The server sends the page under the policy of its own header file: the page's origins must be
  // the ones that policy names.
  const header = readFileSync(join(root, '..', 'server', 'http', 'page_policy.hpp'), 'utf8')
  const literal = (name: string) => {
    const body = header.slice(header.indexOf(`${name} =`)).split('";\n')[0] + '"'
    return [...body.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join('')
  }
  const app_policy = literal('app_content_security_policy')
  const directives = Object.fromEntries(
    app_policy
      .split(';')
      .map((d) => d.trim())
      .filter(Boolean)
      .map((d) => {
        const [name, ...sources] = d.split(/\s+/)
        return [name, sources]
      }),
  )

  it('has no policy of its own: the server sends the application policy, which names the page origins', () => {
    expect(html).not.toMatch(/Content-Security-Policy/i)
    expect(directives['default-src']).toEqual(["'self'", SERVER_ORIGIN])
    expect(directives['connect-src']).toEqual(["'self'", SERVER_ORIGIN])
    expect(directives['media-src']).toEqual(["'self'", SERVER_ORIGIN, 'blob:'])
    expect(directives['img-src']).toEqual(["'self'", 'data:', SERVER_ORIGIN])
    expect(directives['font-src']).toEqual(["'self'"])
    expect(literal('skip_times_origin')).toBe(SKIP_TIMES_ORIGIN)
  })

  it('has the mount point, the title and the color-scheme hint', () => {
    expect(html).toContain('<div id="app"></div>')
    expect(html).toContain('<title>Korvel</title>')
    expect(html).toMatch(/name="color-scheme" content="dark light"/)
    expect(html).toMatch(/<html lang="en">/)
  })
})
