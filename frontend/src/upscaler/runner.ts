// The web upscaler on WebGL2: uploads the video frame, carries out the frame plan pass
// by pass into half-float render targets and draws MAIN into the canvas. Everything
// that can be worked out without a GPU lives in plan.ts, glsl.ts and loader.ts.
import { api } from '../api/routes'
import { resolve_profile } from './chains'
import { OUTPUT_FRAGMENT_SOURCE, QUAD_STRIP, VERTEX_SOURCE, wrap_pass } from './glsl'
import type { HookPass } from './hook_parser'
import { load_profile_passes, type LoadedPass } from './loader'
import { plan_frame, SOURCE_TEXTURE, type FramePlan } from './plan'

export interface UpscalerStats {
  fps: number
  width: number
  height: number
  passes: number
  ms: number
  gpu: string
  floatTargets: string
}

export interface UpscalerRunner {
  start(): void
  stop(): void
  setOptions(options: { model?: string | null }): Promise<void>
  destroy(): void
  stats(): UpscalerStats
}

export interface RunnerDeps {
  fetch_shader: (name: string) => Promise<string>
  request_frame: (callback: () => void) => number
  cancel_frame: (id: number) => void
  now: () => number
  log: (message: string, error: unknown) => void
}

export const NO_WEBGL2 = 'WebGL2 is not available'
export const NO_FLOAT_TARGETS = 'WebGL2: float render targets are not supported'

// Redraw while playing even when the time has not moved (a new source at the same time).
const STALE_FRAME_MS = 90
const FPS_WINDOW_MS = 1000
const UNMASKED_RENDERER_WEBGL = 0x9246

const CONTEXT_OPTIONS: WebGLContextAttributes = { alpha: false, antialias: false, preserveDrawingBuffer: false }

function default_deps(): RunnerDeps {
  return {
    fetch_shader: (name) => api.upscaler_shader(name),
    request_frame: (callback) => globalThis.requestAnimationFrame(callback),
    cancel_frame: (id) => globalThis.cancelAnimationFrame(id),
    now: () => globalThis.performance?.now() ?? Date.now(),
    log: (message, error) => console.warn(message, error),
  }
}

/** A WebGL2 context with float or half-float colour buffers can be made here. */
export function upscaler_supported(make_canvas: () => HTMLCanvasElement = () => document.createElement('canvas')): boolean {
  try {
    const gl = make_canvas().getContext('webgl2') as WebGL2RenderingContext | null
    if (!gl) return false
    return Boolean(gl.getExtension('EXT_color_buffer_float') || gl.getExtension('EXT_color_buffer_half_float'))
  } catch {
    return false
  }
}

interface TextureRecord {
  texture: WebGLTexture
  w: number
  h: number
  float: boolean
}

interface Program {
  program: WebGLProgram
  uniforms: Map<string, WebGLUniformLocation | null>
}

export function create_runner(video: HTMLVideoElement, canvas: HTMLCanvasElement, overrides: Partial<RunnerDeps> = {}): UpscalerRunner {
  const deps: RunnerDeps = { ...default_deps(), ...overrides }
  const gl = canvas.getContext('webgl2', CONTEXT_OPTIONS) as WebGL2RenderingContext | null
  if (!gl) throw new Error(NO_WEBGL2)
  const full_float = gl.getExtension('EXT_color_buffer_float')
  const half_float = gl.getExtension('EXT_color_buffer_half_float')
  if (!full_float && !half_float) throw new Error(NO_FLOAT_TARGETS)
  gl.getExtension('OES_texture_float_linear')
  const float_targets = full_float ? 'float32' : 'float16'
  const gpu = String(
    (gl.getExtension('WEBGL_debug_renderer_info') ? gl.getParameter(UNMASKED_RENDERER_WEBGL) : null) ?? gl.getParameter(gl.RENDERER) ?? '',
  )

  function compile_shader(type: number, source: string): WebGLShader {
    const shader = gl!.createShader(type)!
    gl!.shaderSource(shader, source)
    gl!.compileShader(shader)
    if (!gl!.getShaderParameter(shader, gl!.COMPILE_STATUS)) {
      const log = gl!.getShaderInfoLog(shader) ?? ''
      gl!.deleteShader(shader)
      throw new Error(`shader compile failed: ${log}`)
    }
    return shader
  }

  const vertex = compile_shader(gl.VERTEX_SHADER, VERTEX_SOURCE)

  function link(fragment_source: string): Program {
    const fragment = compile_shader(gl!.FRAGMENT_SHADER, fragment_source)
    const program = gl!.createProgram()!
    gl!.attachShader(program, vertex)
    gl!.attachShader(program, fragment)
    gl!.linkProgram(program)
    gl!.deleteShader(fragment)
    if (!gl!.getProgramParameter(program, gl!.LINK_STATUS)) {
      const log = gl!.getProgramInfoLog(program) ?? ''
      gl!.deleteProgram(program)
      throw new Error(`program link failed: ${log}`)
    }
    return { program, uniforms: new Map() }
  }

  function uniform(program: Program, name: string): WebGLUniformLocation | null {
    if (!program.uniforms.has(name)) program.uniforms.set(name, gl!.getUniformLocation(program.program, name))
    return program.uniforms.get(name) ?? null
  }

  const output_program = link(OUTPUT_FRAGMENT_SOURCE)
  const quad = gl.createBuffer()
  const vao = gl.createVertexArray()
  gl.bindVertexArray(vao)
  gl.bindBuffer(gl.ARRAY_BUFFER, quad)
  gl.bufferData(gl.ARRAY_BUFFER, QUAD_STRIP, gl.STATIC_DRAW)
  gl.enableVertexAttribArray(0)
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0)
  const framebuffer = gl.createFramebuffer()

  function new_texture(w: number, h: number, float: boolean): TextureRecord {
    const texture = gl!.createTexture()!
    gl!.bindTexture(gl!.TEXTURE_2D, texture)
    gl!.texParameteri(gl!.TEXTURE_2D, gl!.TEXTURE_MIN_FILTER, gl!.LINEAR)
    gl!.texParameteri(gl!.TEXTURE_2D, gl!.TEXTURE_MAG_FILTER, gl!.LINEAR)
    gl!.texParameteri(gl!.TEXTURE_2D, gl!.TEXTURE_WRAP_S, gl!.CLAMP_TO_EDGE)
    gl!.texParameteri(gl!.TEXTURE_2D, gl!.TEXTURE_WRAP_T, gl!.CLAMP_TO_EDGE)
    if (float) gl!.texImage2D(gl!.TEXTURE_2D, 0, gl!.RGBA16F, w, h, 0, gl!.RGBA, gl!.HALF_FLOAT, null)
    return { texture, w, h, float }
  }

  let source: TextureRecord | null = null
  const slots = new Map<string, TextureRecord>()
  let passes: LoadedPass<Program>[] = []
  let profile: string | null = null
  let load_generation = 0
  let plan: { key: string; plan: FramePlan } | null = null

  let started = false
  let frame_id: number | null = null
  let last_time = -1
  let last_draw = 0
  let frames = 0
  let last_measure = deps.now()
  let fps = 0
  let ms = 0
  let out_w = 0
  let out_h = 0

  function upload_source(w: number, h: number): void {
    gl!.pixelStorei(gl!.UNPACK_FLIP_Y_WEBGL, false)
    if (!source || source.w !== w || source.h !== h) {
      if (source) gl!.deleteTexture(source.texture)
      source = new_texture(w, h, false)
      gl!.texImage2D(gl!.TEXTURE_2D, 0, gl!.RGBA8, gl!.RGBA, gl!.UNSIGNED_BYTE, video)
      return
    }
    gl!.bindTexture(gl!.TEXTURE_2D, source.texture)
    gl!.texSubImage2D(gl!.TEXTURE_2D, 0, 0, 0, gl!.RGBA, gl!.UNSIGNED_BYTE, video)
  }

  function slot(key: string, w: number, h: number): TextureRecord {
    const existing = slots.get(key)
    if (existing && existing.w === w && existing.h === h) return existing
    if (existing) gl!.deleteTexture(existing.texture)
    const made = new_texture(w, h, true)
    slots.set(key, made)
    return made
  }

  function texture_of(key: string): TextureRecord | undefined {
    return key === SOURCE_TEXTURE ? (source ?? undefined) : slots.get(key)
  }

  function frame_plan(w: number, h: number): FramePlan {
    const key = `${load_generation}:${w}x${h}`
    if (plan?.key !== key) plan = { key, plan: plan_frame(passes.map((p) => p.pass), { w, h }) }
    return plan.plan
  }

  /** Draws the current video frame; false when there is nothing to draw yet. */
  function draw(): boolean {
    const w = video.videoWidth
    const h = video.videoHeight
    if (!w || !h || video.readyState < 2 || passes.length === 0) return false
    const begin = deps.now()
    upload_source(w, h)
    const frame = frame_plan(w, h)
    gl!.bindVertexArray(vao)
    for (const step of frame.steps) {
      const target = slot(step.target, step.size.w, step.size.h)
      const program = passes[step.pass].program
      gl!.bindFramebuffer(gl!.FRAMEBUFFER, framebuffer)
      gl!.framebufferTexture2D(gl!.FRAMEBUFFER, gl!.COLOR_ATTACHMENT0, gl!.TEXTURE_2D, target.texture, 0)
      gl!.viewport(0, 0, step.size.w, step.size.h)
      gl!.useProgram(program.program)
      gl!.uniform2f(uniform(program, 'u_out'), step.size.w, step.size.h)
      for (const bind of step.binds) {
        const input = texture_of(bind.texture)
        if (!input) throw new Error(`pass "${step.desc}": texture ${bind.name} is not available`)
        gl!.activeTexture(gl!.TEXTURE0 + bind.unit)
        gl!.bindTexture(gl!.TEXTURE_2D, input.texture)
        gl!.uniform1i(uniform(program, `u_${bind.name}`), bind.unit)
      }
      gl!.drawArrays(gl!.TRIANGLE_STRIP, 0, 4)
    }
    const main = texture_of(frame.main)!
    const { w: cw, h: ch } = frame.output
    if (canvas.width !== cw) canvas.width = cw
    if (canvas.height !== ch) canvas.height = ch
    gl!.bindFramebuffer(gl!.FRAMEBUFFER, null)
    gl!.viewport(0, 0, cw, ch)
    gl!.useProgram(output_program.program)
    gl!.uniform2f(uniform(output_program, 'u_out'), cw, ch)
    gl!.activeTexture(gl!.TEXTURE0)
    gl!.bindTexture(gl!.TEXTURE_2D, main.texture)
    gl!.uniform1i(uniform(output_program, 'u_tex'), 0)
    gl!.drawArrays(gl!.TRIANGLE_STRIP, 0, 4)

    const end = deps.now()
    out_w = cw
    out_h = ch
    ms = end - begin
    last_time = video.currentTime
    last_draw = end
    frames += 1
    if (end - last_measure >= FPS_WINDOW_MS) {
      fps = (frames * 1000) / (end - last_measure)
      frames = 0
      last_measure = end
    }
    return true
  }

  function draw_quietly(): void {
    try {
      draw()
    } catch {
      // a paused or seeked picture is only a courtesy; the loop reports real failures
    }
  }

  function tick(): void {
    if (!started) return
    frame_id = deps.request_frame(tick)
    const moved = video.currentTime !== last_time
    const stale = !video.paused && deps.now() - last_draw > STALE_FRAME_MS
    if (!moved && !stale) return
    try {
      draw()
    } catch (error) {
      deps.log('[upscaler] draw failed', error)
    }
  }

  const events = ['seeked', 'loadeddata', 'pause'] as const
  for (const name of events) video.addEventListener(name, draw_quietly)

  async function load(id: string): Promise<void> {
    const generation = ++load_generation
    const discard = (p: Program) => gl!.deleteProgram(p.program)
    const loaded = await load_profile_passes(
      id,
      deps.fetch_shader,
      (pass: HookPass) => link(wrap_pass(pass)),
      discard,
    )
    if (generation !== load_generation) {
      // a newer profile was asked for meanwhile
      for (const p of loaded.passes) discard(p.program)
      return
    }
    for (const old of passes) discard(old.program)
    passes = loaded.passes
    profile = loaded.profile
    plan = null
  }

  const runner: UpscalerRunner = {
    start() {
      if (started) return
      started = true
      frame_id = deps.request_frame(tick)
      try {
        draw()
      } catch (error) {
        deps.log('[upscaler] draw failed', error)
      }
    },
    stop() {
      started = false
      if (frame_id !== null) deps.cancel_frame(frame_id)
      frame_id = null
    },
    async setOptions(options) {
      const id = resolve_profile(options.model)
      if (id !== profile) await load(id)
      try {
        draw()
      } catch (error) {
        deps.log('[upscaler] draw failed', error)
      }
    },
    destroy() {
      runner.stop()
      for (const name of events) video.removeEventListener(name, draw_quietly)
      load_generation += 1
      delete (canvas as unknown as Record<string, unknown>).__snapshot
      gl!.getExtension('WEBGL_lose_context')?.loseContext()
    },
    stats() {
      return {
        fps: Math.round(fps),
        width: out_w,
        height: out_h,
        passes: passes.length,
        ms: Math.round(ms * 10) / 10,
        gpu,
        floatTargets: float_targets,
      }
    },
  }

  // For tests and diagnostics: the current frame as a PNG data address.
  ;(canvas as unknown as Record<string, unknown>).__snapshot = () => {
    draw()
    return canvas.toDataURL('image/png')
  }

  return runner
}
