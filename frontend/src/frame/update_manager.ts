// Update prompts shared by the frame's badge and the settings view.
import { reactive } from 'vue'
import { api } from '../api/routes'
import type { UpdateInfo, UpdateRecord, UpdateStatus } from '../api/records'
import { translate } from '../i18n'
import { KEYS, read_last_update_check, write_text } from '../storage/local'

export const HOUR_MS = 3_600_000
export const FIRST_CHECK_DELAY_MS = 8000
export const INSTALL_POLL_MS = 800
export const INSTALL_POLL_LIMIT = 900

export interface UpdateManagerState {
  supported: boolean
  currentVersion: string
  available: boolean
  info: UpdateInfo | null
  status: UpdateStatus | null
  busy: boolean
  message: string | null
}

function initial(): UpdateManagerState {
  return { supported: false, currentVersion: '', available: false, info: null, status: null, busy: false, message: null }
}

export const update_manager = reactive<UpdateManagerState>(initial())

const timers: { first: ReturnType<typeof setTimeout> | null; hourly: ReturnType<typeof setInterval> | null; started: boolean } = {
  first: null,
  hourly: null,
  started: false,
}

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

export function apply_update_record(record: UpdateRecord | null | undefined): void {
  const r = record ?? {}
  update_manager.supported = Boolean(r.supported)
  if (r.currentVersion) update_manager.currentVersion = r.currentVersion
  update_manager.available = Boolean(r.available)
  update_manager.info = r.info ?? null
  update_manager.status = r.status ?? null
}

export async function check(quiet = true): Promise<void> {
  if (!update_manager.supported || update_manager.busy) return
  update_manager.busy = true
  if (!quiet) update_manager.message = null
  try {
    apply_update_record(await api.update_check())
    write_text(KEYS.updateLastCheck, String(Date.now()))
    if (!update_manager.available && !quiet) update_manager.message = translate('settings.updateUpToDate')
  } catch (error) {
    if (!quiet) update_manager.message = translate('settings.updateFailed', { error: error_text(error) })
  } finally {
    update_manager.busy = false
  }
}

export async function init(): Promise<void> {
  if (timers.started) return
  timers.started = true
  try {
    const record = await api.update_state()
    if (!record?.supported) return
    apply_update_record(record)
    if (Date.now() - read_last_update_check() > HOUR_MS) {
      timers.first = setTimeout(() => void check(true), FIRST_CHECK_DELAY_MS)
    }
    timers.hourly = setInterval(() => void check(true), HOUR_MS)
  } catch {
    // no update bridge: the page simply offers no updates
  }
}

export async function install(): Promise<void> {
  if (update_manager.busy) return
  update_manager.busy = true
  update_manager.message = null
  try {
    await api.update_install()
    for (let i = 0; i < INSTALL_POLL_LIMIT; i++) {
      await sleep(INSTALL_POLL_MS)
      let record: UpdateRecord
      try {
        record = await api.update_state()
      } catch {
        break
      }
      apply_update_record(record)
      const stage = update_manager.status?.stage
      if (stage === 'error') {
        update_manager.message = translate('settings.updateFailed', { error: update_manager.status?.error ?? '' })
        break
      }
      if (stage === 'ready') break
    }
  } catch (error) {
    update_manager.message = translate('settings.updateFailed', { error: error_text(error) })
  } finally {
    update_manager.busy = false
  }
}

export async function restart(): Promise<void> {
  await api.update_restart().catch(() => {})
}

/** For tests: forget timers and fields. */
export function reset_update_manager(): void {
  if (timers.first !== null) clearTimeout(timers.first)
  if (timers.hourly !== null) clearInterval(timers.hourly)
  timers.first = null
  timers.hourly = null
  timers.started = false
  Object.assign(update_manager, initial())
}
