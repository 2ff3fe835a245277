import { app_store } from '../store/app_store'
import { KEYS, write_text, type Theme } from '../storage/local'

/** Writes the theme to the root element: the attribute the style sheet switches on, and the color scheme. */
export function apply_theme(theme: Theme = app_store.theme): void {
  const root = globalThis.document?.documentElement
  if (!root) return
  root.setAttribute('data-theme', theme)
  root.style.colorScheme = theme
}

export function toggle_theme(): void {
  app_store.theme = app_store.theme === 'dark' ? 'light' : 'dark'
  write_text(KEYS.theme, app_store.theme)
  apply_theme(app_store.theme)
}

export function toggle_sidebar(): void {
  app_store.sidebarHidden = !app_store.sidebarHidden
  write_text(KEYS.sidebarHidden, app_store.sidebarHidden ? '1' : '0')
}
