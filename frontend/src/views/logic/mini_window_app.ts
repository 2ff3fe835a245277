// The mini window's own rules: which keys it handles and what they do, the start position,
// and the progress report it sends every second.
import { KEY_VOLUME_STEP } from '../../media/volume'

export const MINI_PROGRESS_MS = 1000
export const MINI_CONTROLS_MS = 2500
export const MINI_VOLUME_OVERLAY_MS = 1100
export const MINI_VOLUME_CLOSE_MS = 550
export const MINI_SEEK_STEP_S = 5

export type MiniKeyAction =
  | { kind: 'toggle' }
  | { kind: 'seek'; to: number }
  | { kind: 'volume'; step: number }
  | { kind: 'mute' }

/** The key's action, or null for a key the window leaves alone. */
export function mini_key_action(
  event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'repeat'>,
  time: number,
  duration: number,
): MiniKeyAction | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null
  const arrow_up_down = event.key === 'ArrowUp' || event.key === 'ArrowDown'
  if (event.repeat && !arrow_up_down) return null
  switch (event.key) {
    case ' ':
      return { kind: 'toggle' }
    case 'ArrowLeft':
      return { kind: 'seek', to: Math.max(0, time - MINI_SEEK_STEP_S) }
    case 'ArrowRight': {
      const ahead = time + MINI_SEEK_STEP_S
      return { kind: 'seek', to: duration > 0 && Number.isFinite(duration) ? Math.min(duration, ahead) : ahead }
    }
    case 'ArrowUp':
      return { kind: 'volume', step: KEY_VOLUME_STEP }
    case 'ArrowDown':
      return { kind: 'volume', step: -KEY_VOLUME_STEP }
  }
  if (event.key === 'm' || event.key === 'M' || event.code === 'KeyM') return { kind: 'mute' }
  return null
}

/** Where playback begins: the session's start when it is past the first second. */
export function mini_start(start: unknown): number {
  const n = Number(start)
  return Number.isFinite(n) && n > 1 ? n : 0
}

function finite(n: number): number {
  return Number.isFinite(n) ? n : 0
}

export function mini_progress(time: number, duration: number, paused: boolean, action?: 'return' | 'close') {
  const report: { time: number; duration: number; paused: boolean; action?: string } = {
    time: finite(time),
    duration: finite(duration),
    paused,
  }
  if (action) report.action = action
  return report
}
