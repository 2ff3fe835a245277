// AniLib sign-in as the settings view and the tour's closing card run it: the desktop
// shell opens the sign-in window, and the page waits for the captured token.
import { api } from '../../api/routes'
import { language } from '../../i18n'
import { load_settings } from '../../store/settings'

export const ANILIB_WAIT_MS = 240_000
export const ANILIB_POLL_MS = 2000

export interface Clock {
  now(): number
  sleep(ms: number): Promise<void>
}

export const real_clock: Clock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
}

/** How a sign-in ended: the token was captured, the user closed the window, or time ran out. */
export type SignInEnd = 'captured' | 'closed' | 'timeout'

/**
 * Opens the sign-in window, then asks every 2 s for up to 240 s whether the token was
 * captured ("captured"; the settings are loaded again then) or the window was closed without
 * one ("closed"). Request failures reach the caller; running out of time gives "timeout".
 */
export async function anilib_sign_in(on_waiting: () => void, clock: Clock = real_clock): Promise<SignInEnd> {
  await api.anilib_login(language.value)
  on_waiting()
  const start = clock.now()
  while (clock.now() - start < ANILIB_WAIT_MS) {
    await clock.sleep(ANILIB_POLL_MS)
    const state = await api.anilib_sign_in_state()
    if (state.set) {
      await load_settings()
      return 'captured'
    }
    if (state.window_open === false) return 'closed'
  }
  return 'timeout'
}
