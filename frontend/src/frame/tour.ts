import { api } from '../api/routes'
import { app_store } from '../store/app_store'
import { KEYS, remove_key, write_text } from '../storage/local'

/** Ends the guided tour: remembered as done here, and the welcome marked as seen on the server once. */
export function end_tour(): void {
  write_text(KEYS.tourDone, '1')
  if (!app_store.settings.welcome_seen) {
    app_store.settings.welcome_seen = true
    api.welcome_seen().catch(() => {})
  }
  app_store.tourVisible = false
}

export function replay_tour(): void {
  remove_key(KEYS.tourDone)
  app_store.tourVisible = true
}
