import { afterEach, describe, expect, it, vi } from 'vitest'
import { allow_missing_notice_again, create_upscaler_session } from '../src/media/upscaler_session'
import { forget_missing_shaders, profile_available, ShaderMissing } from '../src/upscaler/missing'
import { note_missing_shader } from '../src/upscaler/missing'
import type { UpscalerRunner } from '../src/upscaler/runner'
import { set_language } from '../src/i18n'

const video = {} as HTMLVideoElement
const canvas = {} as HTMLCanvasElement

function fake_runner(set_options: (model: string) => Promise<void> = async () => {}) {
  const runner = {
    start: vi.fn(),
    stop: vi.fn(),
    destroy: vi.fn(),
    setOptions: vi.fn((options: { model?: string | null }) => set_options(options.model ?? '')),
    stats: vi.fn(() => ({ fps: 24, width: 1280, height: 720, passes: 5, ms: 3, gpu: 'g', floatTargets: 'float16' })),
  }
  return runner as typeof runner & UpscalerRunner
}

afterEach(() => {
  forget_missing_shaders()
  allow_missing_notice_again()
  vi.useRealTimers()
  set_language('en')
})

describe('upscaler in the player', () => {
  it('says WebGL2 is not available where it is not supported, and never creates a runner', async () => {
    set_language('en')
    const create = vi.fn()
    const session = create_upscaler_session({ supported: () => false, create })
    await session.apply(true, 'balanced', video, canvas)
    expect(session.state).toMatchObject({ status: 'error', error: 'WebGL2 is not available', visible: false })
    expect(create).not.toHaveBeenCalled()
  })

  it('runs with the chosen profile, shows the canvas and refreshes the statistics every 500 ms', async () => {
    vi.useFakeTimers()
    const runner = fake_runner()
    const session = create_upscaler_session({ supported: () => true, create: () => runner })
    await session.apply(true, 'quality', video, canvas)
    expect(runner.setOptions).toHaveBeenCalledWith({ model: 'quality' })
    expect(runner.start).toHaveBeenCalled()
    expect(session.state).toMatchObject({ status: 'running', visible: true })
    runner.stats.mockReturnValue({ fps: 30, width: 1280, height: 720, passes: 5, ms: 2.5, gpu: 'g', floatTargets: 'float16' })
    vi.advanceTimersByTime(500)
    expect(session.state.stats?.fps).toBe(30)
  })

  it('lets a newer switch win over one still loading', async () => {
    let finish_first: () => void = () => {}
    const runner = fake_runner((model) => (model === 'quality_l' ? new Promise<void>((r) => (finish_first = r)) : Promise.resolve()))
    const create = vi.fn(() => runner)
    const session = create_upscaler_session({ supported: () => true, create })
    const first = session.apply(true, 'quality_l', video, canvas)
    expect(session.state.status).toBe('loading')
    await session.apply(false, 'quality_l', video, canvas)
    finish_first()
    await first
    expect(session.state).toMatchObject({ status: 'off', visible: false })
    expect(runner.start).not.toHaveBeenCalled()
    expect(create).toHaveBeenCalledTimes(1)
  })

  it('stops on a load error and shows it, as for a network the server does not have', async () => {
    const runner = fake_runner(async () => {
      throw new Error('network "Anime4K_Restore_CNN_S" is unavailable (HTTP 404)')
    })
    const session = create_upscaler_session({ supported: () => true, create: () => runner })
    await session.apply(true, 'balanced', video, canvas)
    expect(session.state).toMatchObject({ status: 'error', visible: false, error: 'network "Anime4K_Restore_CNN_S" is unavailable (HTTP 404)' })
    expect(runner.stop).toHaveBeenCalled()
  })

  it('switching off stops the runner and shows the video; unmounting destroys it', async () => {
    const runner = fake_runner()
    const session = create_upscaler_session({ supported: () => true, create: () => runner })
    await session.apply(true, 'balanced', video, canvas)
    await session.apply(false, 'balanced', video, canvas)
    expect(runner.stop).toHaveBeenCalled()
    expect(session.state).toMatchObject({ status: 'off', visible: false, stats: null })
    session.destroy()
    expect(runner.destroy).toHaveBeenCalled()
  })

  it('missing shaders give the unavailable state, a notice once per page, and no second load', async () => {
    vi.useFakeTimers()
    const runner = fake_runner(async () => {
      note_missing_shader('Anime4K_Restore_CNN_S')
      throw new ShaderMissing('Anime4K_Restore_CNN_S')
    })
    const first = create_upscaler_session({ supported: () => true, create: () => runner })
    await first.apply(true, 'balanced', video, canvas)
    expect(first.state).toMatchObject({ status: 'unavailable', visible: false })
    expect(first.state.error).toContain('Anime4K_Restore_CNN_S')
    expect(first.state.notice).toBe(first.state.error)
    expect(runner.start).not.toHaveBeenCalled()
    expect(profile_available('balanced')).toBe(false)
    expect(profile_available('performance')).toBe(true)
    vi.advanceTimersByTime(8000)
    expect(first.state.notice).toBe('')

    // The next episode's player: the same state at once, without asking for the shaders again or a second notice.
    const second = create_upscaler_session({ supported: () => true, create: () => runner })
    await second.apply(true, 'balanced', video, canvas)
    expect(second.state).toMatchObject({ status: 'unavailable', notice: '' })
    expect(runner.setOptions).toHaveBeenCalledTimes(1)
  })
})
