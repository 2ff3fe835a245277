import { api } from '../api/routes'
import { app_store } from '../store/app_store'

// Set when the page itself put the document into fullscreen (no desktop shell to ask).
let entered_by_page = false
let listening = false

export async function set_fullscreen(on: boolean): Promise<void> {
  app_store.fullscreen = on
  if (await api.fullscreen(on)) return
  const doc = globalThis.document
  if (!doc) return
  try {
    if (on) {
      if (!doc.fullscreenElement) {
        await doc.documentElement.requestFullscreen()
        entered_by_page = true
      }
    } else if (doc.fullscreenElement) {
      await doc.exitFullscreen()
    }
  } catch {
    // the web view refused; the flag still drives the page's own layout
  }
}

export function toggle_fullscreen(): Promise<void> {
  return set_fullscreen(!app_store.fullscreen)
}

export function on_fullscreen_change(): void {
  if (entered_by_page && !globalThis.document?.fullscreenElement) {
    entered_by_page = false
    app_store.fullscreen = false
  }
}

export function listen_fullscreen_changes(): void {
  if (listening || !globalThis.document) return
  globalThis.document.addEventListener('fullscreenchange', on_fullscreen_change)
  listening = true
}
