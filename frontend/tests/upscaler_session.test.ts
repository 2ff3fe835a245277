import { afterEach, describe, expect, it, vi } from 'vitest'
import { create_upscaler_session } from '../src/media/upscaler_session'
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
})
