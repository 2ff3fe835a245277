// The player's use of the web upscaler: one runner per player for its video and canvas,
// switched on and off with the settings, a newer switch superseding one still loading.
import { reactive } from 'vue'
import { translate } from '../i18n'
import { create_runner, upscaler_supported, type UpscalerRunner, type UpscalerStats } from '../upscaler/runner'
import { missing_shader_of, shader_reported_missing, ShaderMissing } from '../upscaler/missing'

/** How long the notice that the profile's shaders are missing stays on the picture. */
export const MISSING_NOTICE_MS = 8000

// The notice shows once per page, not on every episode start.
let notice_given = false

export function allow_missing_notice_again(): void {
  notice_given = false
}

export const STATS_REFRESH_MS = 500

export interface UpscalerSessionDeps {
  supported: () => boolean
  create: (video: HTMLVideoElement, canvas: HTMLCanvasElement) => UpscalerRunner
}

/** `unavailable`: the profile's shaders are not installed on the server. */
export type UpscalerStatus = 'off' | 'loading' | 'running' | 'error' | 'unavailable'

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
    /** Shown on the picture for a while when the upscaler could not start for missing shaders. */
    notice: '',
  })
  let notice_timer: ReturnType<typeof setTimeout> | null = null

  function give_notice(text: string): void {
    if (notice_given) return
    notice_given = true
    state.notice = text
    if (notice_timer !== null) clearTimeout(notice_timer)
    notice_timer = setTimeout(() => {
      notice_timer = null
      state.notice = ''
    }, MISSING_NOTICE_MS)
  }

  function missing(shader: string, model: string): void {
    halt()
    state.status = 'unavailable'
    state.error = translate('player.upscalerMissing', { profile: model, shader })
    // Where the pack is not installed the upscaler simply stays off; Settings says how to add it.
    if (!shader_reported_missing(shader)) give_notice(state.error)
  }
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
    // A network already answered 404 this page: no fetch, the same notice state.
    const known_missing = missing_shader_of(model)
    if (known_missing) return missing(known_missing, model)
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
      if (error instanceof ShaderMissing) return missing(error.shader, model)
      halt()
      state.status = 'error'
      state.error = error_text(error)
    }
  }

  function destroy(): void {
    generation++
    if (notice_timer !== null) clearTimeout(notice_timer)
    notice_timer = null
    stop_stats()
    runner?.destroy()
    runner = null
    state.visible = false
    state.status = 'off'
  }

  return { state, apply, destroy }
}

export type UpscalerSession = ReturnType<typeof create_upscaler_session>
