import { watch, type WatchStopHandle } from 'vue'
import { app_store } from '../store/app_store'
import { load_inbox } from '../store/server_lists'

export const INBOX_POLL_MS = 60_000

let timer: ReturnType<typeof setInterval> | null = null
let stops: WatchStopHandle[] = []

function follow(enabled: boolean): void {
  if (enabled && timer === null) timer = setInterval(() => void load_inbox(), INBOX_POLL_MS)
  if (!enabled && timer !== null) {
    clearInterval(timer)
    timer = null
  }
}

/**
 * Loads the inbox now and whenever the configuration is loaded or saved, and polls it
 * every minute while the configuration enables notifications.
 */
export function start_notifications(): void {
  stop_notifications()
  void load_inbox()
  stops = [
    watch(
      () => app_store.settings,
      () => void load_inbox(),
    ),
    watch(
      () => Boolean(app_store.settingsLoaded && app_store.settings.notify?.enabled),
      (enabled) => follow(enabled),
      { immediate: true },
    ),
  ]
}

export function stop_notifications(): void {
  stops.forEach((stop) => stop())
  stops = []
  follow(false)
}
