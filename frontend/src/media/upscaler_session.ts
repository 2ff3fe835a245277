// The player's use of the web upscaler: one runner per player for its video and canvas,
// switched on and off with the settings, a newer switch superseding one still loading.
import { reactive } from 'vue'
import { translate } from '../i18n'
import { create_runner, upscaler_supported, type UpscalerRunner, type UpscalerStats } from '../upscaler/runner'

export const STATS_REFRESH_MS = 500

export interface UpscalerSessionDeps {
  supported: () => boolean
  create: (video: HTMLVideoElement, canvas: HTMLCanvasElement) => UpscalerRunner
}

export type UpscalerStatus = 'off' | 'loading' | 'running' | 'error'

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

export function create_upscaler_session(overrides: Partial<UpscalerSessionDeps> = {}) {
  const deps: UpscalerSessionDeps = {
    supported: () => upscaler_supported(),
    create: (video, canvas) => create_runner(video, canvas),
    ...overrides,
  }
  const state = reactive({
    status: 'off' as UpscalerStatus,
    /** The canvas is drawn by a started runner and shown instead of the video. */
    visible: false,
    error: '',
    stats: null as UpscalerStats | null,
  })
  let runner: UpscalerRunner | null = null
  let generation = 0
  let stats_timer: ReturnType<typeof setInterval> | null = null

  function stop_stats(): void {
    if (stats_timer !== null) clearInterval(stats_timer)
    stats_timer = null
  }

  function halt(): void {
    runner?.stop()
    stop_stats()
    state.visible = false
    state.stats = null
  }

  /** Follows the settings: on with a profile, or off. */
  async function apply(enabled: boolean, model: string, video: HTMLVideoElement | null, canvas: HTMLCanvasElement | null): Promise<void> {
    const mine = ++generation
    if (!enabled || !video || !canvas) {
      halt()
      state.status = 'off'
      state.error = ''
      return
    }
    state.error = ''
    state.status = 'loading'
    try {
      if (!runner) {
        if (!deps.supported()) throw new Error(translate('player.upscalerUnavailable'))
        runner = deps.create(video, canvas)
      }
      await runner.setOptions({ model })
      if (mine !== generation) return
      runner.start()
      state.status = 'running'
      state.visible = true
      state.stats = runner.stats()
      stop_stats()
      stats_timer = setInterval(() => {
        if (runner && state.status === 'running') state.stats = runner.stats()
      }, STATS_REFRESH_MS)
    } catch (error) {
      if (mine !== generation) return
      halt()
      state.status = 'error'
      state.error = error_text(error)
    }
  }

  function destroy(): void {
    generation++
    stop_stats()
    runner?.destroy()
    runner = null
    state.visible = false
    state.status = 'off'
  }

  return { state, apply, destroy }
}

export type UpscalerSession = ReturnType<typeof create_upscaler_session>
