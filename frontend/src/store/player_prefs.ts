// The player's choices that live in local storage rather than in the configuration.
import { KEYS, normalize_fit, write_text } from '../storage/local'
import { app_store } from './app_store'

export function set_volume(value: unknown): void {
  const n = typeof value === 'number' ? value : Number(value)
  const volume = Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0
  app_store.volume = volume
  write_text(KEYS.volume, String(volume))
}

export function set_autoplay_next(on: boolean): void {
  app_store.autoplayNext = on
  write_text(KEYS.autoplayNext, on ? '1' : '0')
}

export function set_fit(mode: unknown): void {
  app_store.fit = normalize_fit(mode)
  write_text(KEYS.fit, app_store.fit)
}
