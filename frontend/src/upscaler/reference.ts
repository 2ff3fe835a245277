// What the GPU passes compute, on the CPU: the same plan, linear filtering with clamped
// edges, half-float storage of every render target, and the final draw into 8-bit
// canvas pixels. A pass body is given as a function that mirrors its GLSL.
import type { HookPass } from './hook_parser'
import { plan_frame, SOURCE_TEXTURE, type FramePlan } from './plan'

export type Vec2 = [number, number]
export type Vec4 = [number, number, number, number]

/** RGBA values, rows from the picture's top, as textures hold them here. */
export interface FloatImage {
  w: number
  h: number
  data: Float32Array
}

export interface HookContext {
  /** _pos: the fragment's centre in 0..1 of the target. */
  pos: Vec2
  tex(name: string, p: Vec2): Vec4
  texOff(name: string, offset: Vec2): Vec4
  size(name: string): Vec2
  pt(name: string): Vec2
}

export type HookFunction = (ctx: HookContext) => Vec4

/** The nearest value a half-precision float holds. */
export function to_half(x: number): number {
  if (!Number.isFinite(x) || x === 0) return x
  const sign = x < 0 ? -1 : 1
  const a = Math.abs(x)
  if (a >= 65520) return sign * Infinity
  const exponent = Math.max(-14, Math.floor(Math.log2(a)))
  const quantum = 2 ** (exponent - 10)
  const scaled = a / quantum
  let steps = Math.round(scaled)
  // ties go to the even neighbour, as float conversion does
  if (scaled - Math.floor(scaled) === 0.5 && steps % 2 !== 0) steps -= 1
  return sign * steps * quantum
}

export function image_from_rgba8(w: number, h: number, bytes: ArrayLike<number>): FloatImage {
  const data = new Float32Array(w * h * 4)
  for (let i = 0; i < data.length; i++) data[i] = bytes[i] / 255
  return { w, h, data }
}

export function sample_linear(image: FloatImage, p: Vec2): Vec4 {
  const fx = p[0] * image.w - 0.5
  const fy = p[1] * image.h - 0.5
  const x0 = Math.floor(fx)
  const y0 = Math.floor(fy)
  const ax = fx - x0
  const ay = fy - y0
  const cx = (x: number) => Math.min(image.w - 1, Math.max(0, x))
  const cy = (y: number) => Math.min(image.h - 1, Math.max(0, y))
  const out: Vec4 = [0, 0, 0, 0]
  const corners: [number, number, number][] = [
    [cx(x0), cy(y0), (1 - ax) * (1 - ay)],
    [cx(x0 + 1), cy(y0), ax * (1 - ay)],
    [cx(x0), cy(y0 + 1), (1 - ax) * ay],
    [cx(x0 + 1), cy(y0 + 1), ax * ay],
  ]
  for (const [x, y, weight] of corners) {
    const base = (y * image.w + x) * 4
    for (let c = 0; c < 4; c++) out[c] += image.data[base + c] * weight
  }
  return out
}

export interface ReferenceFrame {
  plan: FramePlan
  /** MAIN after the last pass. */
  main: FloatImage
  /** The canvas: RGBA bytes, rows from the top, alpha 255. */
  canvas: { w: number; h: number; data: Uint8ClampedArray }
}

/** One frame through `passes` (bodies given by `hooks`, one per pass) from an 8-bit source. */
export function reference_frame(passes: readonly HookPass[], hooks: readonly HookFunction[], source: FloatImage): ReferenceFrame {
  if (hooks.length !== passes.length) throw new Error('one hook function per pass')
  const plan = plan_frame(passes, { w: source.w, h: source.h })
  const textures = new Map<string, FloatImage>([[SOURCE_TEXTURE, source]])
  for (const step of plan.steps) {
    const bound = new Map(step.binds.map((b) => [b.name, textures.get(b.texture)!]))
    const texture_of = (name: string): FloatImage => {
      const image = bound.get(name)
      if (!image) throw new Error(`reference: pass "${step.desc}" samples unbound ${name}`)
      return image
    }
    const { w, h } = step.size
    const target: FloatImage = { w, h, data: new Float32Array(w * h * 4) }
    const hook = hooks[step.pass]
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const pos: Vec2 = [(x + 0.5) / w, (y + 0.5) / h]
        const ctx: HookContext = {
          pos,
          tex: (name, p) => sample_linear(texture_of(name), p),
          texOff: (name, o) => {
            const image = texture_of(name)
            return sample_linear(image, [pos[0] + o[0] / image.w, pos[1] + o[1] / image.h])
          },
          size: (name) => [texture_of(name).w, texture_of(name).h],
          pt: (name) => [1 / texture_of(name).w, 1 / texture_of(name).h],
        }
        const value = hook(ctx)
        const base = (y * w + x) * 4
        for (let c = 0; c < 4; c++) target.data[base + c] = to_half(value[c])
      }
    }
    textures.set(step.target, target)
  }
  const main = textures.get(plan.main)!
  const { w, h } = plan.output
  const data = new Uint8ClampedArray(w * h * 4)
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const c = sample_linear(main, [(x + 0.5) / w, (y + 0.5) / h])
      const base = (y * w + x) * 4
      for (let k = 0; k < 3; k++) data[base + k] = Math.round(Math.min(1, Math.max(0, c[k])) * 255)
      data[base + 3] = 255
    }
  }
  return { plan, main, canvas: { w, h, data } }
}
