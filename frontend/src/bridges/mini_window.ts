// Hand-off of playback to the always-on-top mini window and back.
import { api } from '../api/routes'
import { app_store } from '../store/app_store'
import { save_progress } from '../store/memories'
import { clear_keep_flag, go_back, reopen_player } from '../store/navigation'
import type { PlaybackContext } from '../store/types'

const POLL_MS = 900

interface MiniState {
  open?: boolean
  action?: string | null
  time?: number
  duration?: number
  [extra: string]: unknown
}

const mini: { context: PlaybackContext | null; timer: ReturnType<typeof setInterval> | null } = { context: null, timer: null }

function stop_poll(): void {
  if (mini.timer !== null) clearInterval(mini.timer)
  mini.timer = null
}

async function poll_once(): Promise<void> {
  let state: MiniState
  try {
    state = (await api.mini_window_state()) as MiniState
  } catch {
    return
  }
  app_store.pip.time = Number(state.time) || 0
  save_progress(mini.context, Number(state.time), Number(state.duration))
  if (state.open === false) end_mini_window(state)
}

export interface MiniSession {
  video_id: number | string
  type: string
  title: string
  start: number
}

export async function open_mini_window(session: MiniSession): Promise<void> {
  if (app_store.pip.active) await close_mini_window()
  await api.open_mini_window(session as unknown as Record<string, unknown>)
  mini.context = app_store.playback
  app_store.pip = { active: true, time: session.start ?? 0, title: session.title ?? '' }
  clear_keep_flag()
  if (app_store.currentEpisode) go_back()
  else app_store.playback = null
  stop_poll()
  mini.timer = setInterval(() => void poll_once(), POLL_MS)
}

export function end_mini_window(state: MiniState): void {
  stop_poll()
  const context = mini.context
  mini.context = null
  app_store.pip = { active: false, time: 0, title: '' }
  if (state.action === 'return' && context) {
    app_store.resumeAt = Number(state.time) || 0
    app_store.playback = context
    reopen_player()
  }
}

export async function return_from_mini_window(): Promise<void> {
  stop_poll()
  let state: MiniState
  try {
    state = { ...((await api.mini_window_state()) as MiniState), action: 'return' }
  } catch {
    state = { action: 'return', time: app_store.pip.time }
  }
  try {
    await api.close_mini_window()
  } catch {
    // the window may already be gone
  }
  end_mini_window(state)
}

export async function close_mini_window(): Promise<void> {
  const closing = api.close_mini_window().catch(() => {})
  stop_poll()
  mini.context = null
  app_store.pip = { active: false, time: 0, title: '' }
  await closing
}
