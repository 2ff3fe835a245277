import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { check, init, install, reset_update_manager, update_manager } from '../src/frame/update_manager'
import { set_language } from '../src/i18n'
import { fake_server } from './helpers'

const HOUR = 3_600_000
const NOW = 10 * HOUR

beforeEach(() => {
  localStorage.clear()
  vi.useFakeTimers()
  vi.setSystemTime(NOW)
  reset_update_manager()
  set_language('en')
})

afterEach(() => {
  reset_update_manager()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

function updates(check_answer: () => { status?: number; body?: unknown } = () => ({ body: { supported: true, available: false } })) {
  return fake_server({
    'GET /api/update': () => ({ body: { supported: true, currentVersion: '0.3.0', available: false, info: null, status: null } }),
    'POST /api/update/check': check_answer,
  })
}

const checks = (calls: { method: string; path: string }[]) => calls.filter((c) => c.path === '/api/update/check').length

describe('update manager start', () => {
  it('without an update bridge it stays unsupported and never checks', async () => {
    const { calls } = fake_server({ 'GET /api/update': () => ({ body: { supported: false, error: 'updates are only available in the desktop app' } }) })
    await init()
    await vi.advanceTimersByTimeAsync(2 * HOUR)
    expect(update_manager.supported).toBe(false)
    expect(checks(calls)).toBe(0)
  })

  it('a route that is not there yet ends the start quietly', async () => {
    fake_server({})
    await expect(init()).resolves.toBeUndefined()
    expect(update_manager.supported).toBe(false)
  })

  it('checks quietly 8 s after start when the last check is over an hour old, then hourly', async () => {
    const { calls } = updates()
    await init()
    expect(update_manager.currentVersion).toBe('0.3.0')
    await vi.advanceTimersByTimeAsync(7999)
    expect(checks(calls)).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(checks(calls)).toBe(1)
    expect(localStorage.getItem('korvel.update.lastCheck')).toBe(String(NOW + 8000))
    await vi.advanceTimersByTimeAsync(HOUR - 8000)
    expect(checks(calls)).toBe(2)
    expect(update_manager.message).toBeNull()
  })

  it('a check 30 minutes ago means no check at start, the first one after an hour', async () => {
    localStorage.setItem('korvel.update.lastCheck', String(NOW - 30 * 60_000))
    const { calls } = updates()
    await init()
    await vi.advanceTimersByTimeAsync(HOUR - 1)
    expect(checks(calls)).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(checks(calls)).toBe(1)
  })
})

describe('checks the user starts', () => {
  it('say so when the version is the latest, and show an available update', async () => {
    let available = false
    updates(() => ({ body: { supported: true, available, info: available ? { version: '0.4.0', notes: 'n', date: 'd' } : null } }))
    await init()
    await check(false)
    expect(update_manager.message).toBe('You have the latest version.')
    available = true
    await check(false)
    expect(update_manager.available).toBe(true)
    expect(update_manager.info?.version).toBe('0.4.0')
    expect(update_manager.message).toBeNull()
    expect(update_manager.currentVersion).toBe('0.3.0')
  })

  it('show a failure only when not quiet', async () => {
    updates(() => ({ status: 502, body: { error: 'check failed', status: 502, detail: 'offline' } }))
    await init()
    await check(true)
    expect(update_manager.message).toBeNull()
    await check(false)
    expect(update_manager.message).toBe('Update failed: check failed: offline')
    expect(update_manager.busy).toBe(false)
  })
})

describe('install', () => {
  it('follows the status until it is ready', async () => {
    const stages = ['downloading', 'downloading', 'ready']
    const { calls } = fake_server({
      'POST /api/update/install': () => ({ body: { ok: true } }),
      'GET /api/update': () => ({ body: { supported: true, available: true, status: { stage: stages.shift() ?? 'ready', downloaded: 1, total: 2 } } }),
    })
    const done = install()
    expect(update_manager.busy).toBe(true)
    await vi.advanceTimersByTimeAsync(3 * 800)
    await done
    expect(update_manager.status?.stage).toBe('ready')
    expect(update_manager.busy).toBe(false)
    expect(calls.filter((c) => c.path === '/api/update')).toHaveLength(3)
  })

  it('shows the error of a failed install', async () => {
    fake_server({
      'POST /api/update/install': () => ({ body: { ok: true } }),
      'GET /api/update': () => ({ body: { supported: true, status: { stage: 'error', downloaded: 0, total: 0, error: 'bad signature' } } }),
    })
    const done = install()
    await vi.advanceTimersByTimeAsync(800)
    await done
    expect(update_manager.message).toBe('Update failed: bad signature')
  })

  it('shows a refused install with the server text', async () => {
    const { calls } = fake_server({ 'POST /api/update/install': () => ({ status: 409, body: { error: 'install already in progress' } }) })
    await install()
    expect(calls).toHaveLength(1)
    expect(update_manager.message).toBe('Update failed: HTTP 409: install already in progress')
  })
})
