import { describe, expect, it, vi } from 'vitest'
import { create_runner, NO_FLOAT_TARGETS, NO_WEBGL2, upscaler_supported, type RunnerDeps } from '../src/upscaler/runner'
import { EDGE_X2, INVERT, PING_PONG } from './fixtures/hook_shaders'
import { fake_canvas, fake_webgl, FakeVideo, manual_frames } from './fixtures/fake_webgl'

function setup(shaders: Record<string, string>, gl_options: Parameters<typeof fake_webgl>[0] = {}) {
  const fake = fake_webgl(gl_options)
  const video = new FakeVideo()
  const canvas = fake_canvas(fake.gl)
  const frames = manual_frames()
  let clock = 1000
  const fetched: string[] = []
  const log = vi.fn()
  const deps: Partial<RunnerDeps> = {
    fetch_shader: async (name) => {
      fetched.push(name)
      if (!(name in shaders)) throw new Error(`network "${name}" is unavailable (HTTP 404)`)
      return shaders[name]
    },
    request_frame: frames.request_frame,
    cancel_frame: frames.cancel_frame,
    now: () => clock,
    log,
  }
  const runner = create_runner(video as unknown as HTMLVideoElement, canvas as unknown as HTMLCanvasElement, deps)
  return {
    ...fake,
    video,
    canvas,
    frames,
    fetched,
    log,
    runner,
    advance: (ms: number) => (clock += ms),
  }
}

const PERFORMANCE = 'Anime4K_Upscale_CNN_x2_S'
const BALANCED = ['Anime4K_Restore_CNN_S', 'Anime4K_Upscale_CNN_x2_M']

describe('creating the runner', () => {
  it.each([
    ['no WebGL2 context', null, NO_WEBGL2],
    ['no float colour buffers', fake_webgl({ extensions: ['OES_texture_float_linear'] }).gl, NO_FLOAT_TARGETS],
  ])('fails with %s', (_, gl, message) => {
    const canvas = fake_canvas(gl)
    expect(() => create_runner(new FakeVideo() as unknown as HTMLVideoElement, canvas as unknown as HTMLCanvasElement)).toThrow(message)
  })

  it('asks for a context without alpha, antialiasing or a kept drawing buffer', () => {
    const { canvas } = setup({})
    expect(canvas.getContext).toHaveBeenCalledWith('webgl2', { alpha: false, antialias: false, preserveDrawingBuffer: false })
  })

  it.each([
    [['EXT_color_buffer_float', 'WEBGL_debug_renderer_info'], 'float32', 'Fake GPU (unmasked)'],
    [['EXT_color_buffer_half_float'], 'float16', 'WebKit WebGL'],
  ])('with %o reports %s targets and the GPU %s', (extensions, kind, gpu) => {
    const { runner } = setup({}, { extensions })
    expect(runner.stats()).toMatchObject({ floatTargets: kind, gpu, passes: 0, fps: 0 })
  })

  it('support check: a context with a float extension, and no exception', () => {
    const make = (gl: unknown) => () => ({ getContext: () => gl }) as unknown as HTMLCanvasElement
    expect(upscaler_supported(make(fake_webgl().gl))).toBe(true)
    expect(upscaler_supported(make(fake_webgl({ extensions: [] }).gl))).toBe(false)
    expect(upscaler_supported(make(null))).toBe(false)
    expect(upscaler_supported(() => { throw new Error('no canvas') })).toBe(false)
  })
})

describe('loading a profile', () => {
  it('fetches the networks of an unknown profile from the balanced chain, in order', async () => {
    const { runner, fetched } = setup({ [BALANCED[0]]: INVERT.text, [BALANCED[1]]: EDGE_X2.text })
    await runner.setOptions({ model: 'animejanai_sd_v1' })
    expect(fetched).toEqual(BALANCED)
    expect(runner.stats().passes).toBe(3)
  })

  it.each([
    ['a missing network', {}, `network "${PERFORMANCE}" is unavailable (HTTP 404)`],
    ['a compute pass', { [PERFORMANCE]: '//!HOOK MAIN\n//!COMPUTE 8 8\nvoid hook() {}' }, `${PERFORMANCE}: compute-shader passes are not supported`],
    ['no pass hooking MAIN', { [PERFORMANCE]: '//!HOOK LUMA\nvec4 hook() { return vec4(0); }' }, 'no passes found in the network'],
  ])('fails on %s', async (_, shaders, message) => {
    const { runner } = setup(shaders)
    await expect(runner.setOptions({ model: 'performance' })).rejects.toThrow(message)
    expect(runner.stats().passes).toBe(0)
  })

  it('reports the compiler log, and frees the programs it made before the failure', async () => {
    const { runner, deleted_programs } = setup(
      { [BALANCED[0]]: INVERT.text, [BALANCED[1]]: EDGE_X2.text },
      { compiles: (source) => !source.includes('double size') && !source.includes('diff_tex(diff_pos)') },
    )
    await expect(runner.setOptions({ model: 'balanced' })).rejects.toThrow(
      "shader compile failed: ERROR: 0:7: 'hook' : no matching overloaded function found",
    )
    // the output program, then the invert and difference passes; the two passes are freed
    expect(deleted_programs).toHaveLength(2)
  })

  it('reports a link failure', async () => {
    const { gl } = fake_webgl({ links: false })
    const canvas = fake_canvas(gl)
    expect(() => create_runner(new FakeVideo() as unknown as HTMLVideoElement, canvas as unknown as HTMLCanvasElement)).toThrow(
      'program link failed: link error',
    )
  })

  it('keeps the loaded profile when the same one is asked for again, and replaces it otherwise', async () => {
    const { runner, fetched, deleted_programs } = setup({ [PERFORMANCE]: INVERT.text, [BALANCED[0]]: INVERT.text, [BALANCED[1]]: PING_PONG.text })
    await runner.setOptions({ model: 'performance' })
    await runner.setOptions({ model: 'performance' })
    expect(fetched).toEqual([PERFORMANCE])
    await runner.setOptions({ model: 'balanced' })
    expect(runner.stats().passes).toBe(4)
    expect(deleted_programs).toHaveLength(1)
  })
})

describe('drawing a frame', () => {
  it('carries out the plan: targets, sizes, bound units, then the canvas', async () => {
    const { runner, draws, canvas, fragment_of, texture_allocations } = setup({ [PERFORMANCE]: EDGE_X2.text })
    await runner.setOptions({ model: 'performance' })
    expect(draws).toHaveLength(3)
    const [diff, main, out] = draws
    expect(fragment_of(diff.program)).toContain('HOOKED_texOff(vec2(-1.0, 0.0))')
    expect(fragment_of(main.program)).toContain('diff_tex(diff_pos)')
    expect(diff.viewport).toEqual([4, 2])
    expect(diff.uniforms).toEqual({ u_out: [4, 2], u_HOOKED: 0 })
    const source = diff.units[0]
    expect(main.viewport).toEqual([8, 4])
    expect(main.uniforms).toEqual({ u_out: [8, 4], u_MAIN: 0, u_diff: 1 })
    expect(main.units[0]).toBe(source)
    expect(main.units[1]).toBe(diff.target)
    expect(out.target).toBe('canvas')
    expect(out.viewport).toEqual([8, 4])
    expect(out.units[0]).toBe(main.target)
    expect(out.uniforms).toEqual({ u_out: [8, 4], u_tex: 0 })
    expect([canvas.width, canvas.height]).toEqual([8, 4])
    // render targets are half-float; the video frame is an 8-bit texture
    expect(texture_allocations.map((a) => a.format)).toEqual(['RGBA8', 'RGBA16F', 'RGBA16F'])
    expect(runner.stats()).toMatchObject({ width: 8, height: 4, passes: 2 })
  })

  it('reuses its textures frame after frame and re-creates them when the video size changes', async () => {
    const { runner, video, texture_allocations, draws } = setup({ [PERFORMANCE]: PING_PONG.text })
    await runner.setOptions({ model: 'performance' })
    const first = draws.slice(0, 3).map((d) => d.target)
    expect(new Set(first).size).toBe(2)
    expect(first[0]).toBe(first[2])
    const made = texture_allocations.length
    video.dispatchEvent(new Event('seeked'))
    expect(draws.slice(4, 7).map((d) => d.target)).toEqual(first)
    expect(texture_allocations).toHaveLength(made)
    video.videoWidth = 6
    video.dispatchEvent(new Event('seeked'))
    expect(texture_allocations.length).toBe(made + 3)
  })

  it('draws nothing until the video has a size and current data', async () => {
    const { runner, video, draws } = setup({ [PERFORMANCE]: INVERT.text })
    video.readyState = 1
    await runner.setOptions({ model: 'performance' })
    video.readyState = 2
    video.videoHeight = 0
    video.dispatchEvent(new Event('loadeddata'))
    expect(draws).toHaveLength(0)
    video.videoHeight = 2
    video.dispatchEvent(new Event('loadeddata'))
    expect(draws).toHaveLength(2)
  })

  it('scales a canvas over 4096 px down', async () => {
    const { runner, video, canvas } = setup({ [PERFORMANCE]: EDGE_X2.text })
    video.videoWidth = 2560
    video.videoHeight = 1440
    await runner.setOptions({ model: 'performance' })
    expect([canvas.width, canvas.height]).toEqual([4096, 2304])
    expect(runner.stats()).toMatchObject({ width: 4096, height: 2304 })
  })
})

describe('frame loop', () => {
  it('draws on new video times, on stale frames while playing, and never twice for one still frame', async () => {
    const { runner, video, draws, frames, advance } = setup({ [PERFORMANCE]: INVERT.text })
    await runner.setOptions({ model: 'performance' })
    const per_frame = 2
    const count = () => draws.length / per_frame
    runner.start()
    expect(count()).toBe(2) // setOptions, then start
    frames.run()
    expect(count()).toBe(2) // same time, paused
    video.currentTime = 0.04
    frames.run()
    expect(count()).toBe(3)
    video.paused = false
    advance(50)
    frames.run()
    expect(count()).toBe(3)
    advance(50)
    frames.run()
    expect(count()).toBe(4)
    runner.stop()
    expect(frames.pending).toBe(0)
    video.currentTime = 1
    frames.run()
    expect(count()).toBe(4)
    video.dispatchEvent(new Event('pause'))
    expect(count()).toBe(5)
  })

  it('logs a failing draw and goes on with the next frame', async () => {
    const { runner, video, frames, log } = setup({ [PERFORMANCE]: '//!HOOK MAIN\n//!BIND HOOKED\n//!WIDTH nowhere.w\nvec4 hook() { return vec4(1.0); }' })
    await runner.setOptions({ model: 'performance' })
    runner.start()
    video.currentTime = 2
    frames.run()
    expect(log).toHaveBeenCalledWith('[upscaler] draw failed', expect.objectContaining({ message: 'unknown texture nowhere' }))
    expect(frames.pending).toBe(1)
    expect(() => video.dispatchEvent(new Event('seeked'))).not.toThrow()
  })

  it('measures frames per second over windows of at least a second, and the last frame time', async () => {
    const { runner, video, frames, advance } = setup({ [PERFORMANCE]: INVERT.text })
    await runner.setOptions({ model: 'performance' })
    runner.start()
    for (let i = 1; i <= 30; i++) {
      advance(40)
      video.currentTime = i / 25
      frames.run()
    }
    // two draws at the start, then one every 40 ms: the window closes 1000 ms in, with 27
    expect(runner.stats().fps).toBe(27)
    expect(runner.stats().ms).toBe(0)
  })

  it('snapshots the canvas, and destroy stops everything and loses the context', async () => {
    const { runner, video, draws, canvas, lose_context, frames } = setup({ [PERFORMANCE]: INVERT.text })
    await runner.setOptions({ model: 'performance' })
    runner.start()
    const snapshot = (canvas as unknown as { __snapshot: () => string }).__snapshot
    const before = draws.length
    expect(snapshot()).toBe('data:image/png;base64,AAAA')
    expect(draws.length).toBe(before + 2)
    runner.destroy()
    expect(lose_context).toHaveBeenCalled()
    expect(frames.pending).toBe(0)
    video.dispatchEvent(new Event('seeked'))
    expect(draws.length).toBe(before + 2)
    expect('__snapshot' in canvas).toBe(false)
  })
})
