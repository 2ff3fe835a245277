// What one frame does, worked out without a GPU: for each pass its output size, the
// render-target slot it writes and the texture behind every name it binds. The runner
// only carries the plan out; the reference renderer follows the same plan.
import { distinct_binds } from './glsl'
import type { HookPass } from './hook_parser'
import { eval_size_expr, type Size } from './size_expr'

export const OUTPUT_CAP = 4096
/** Key of the uploaded video frame among the textures of a plan. */
export const SOURCE_TEXTURE = 'source'

export interface PlannedBind {
  /** The name the shader samples (uniform "u_{name}"). */
  name: string
  /** The texture behind it: SOURCE_TEXTURE or a slot key "{name}:{0|1}". */
  texture: string
  unit: number
}

export interface PlannedPass {
  pass: number
  desc: string
  size: Size
  /** Slot key of the render target, "{target name}:0" or "{target name}:1". */
  target: string
  binds: PlannedBind[]
}

export interface FramePlan {
  steps: PlannedPass[]
  /** The texture that holds MAIN after the last pass. */
  main: string
  main_size: Size
  /** Canvas size: MAIN's size, scaled down to fit the cap on the longer side. */
  output: Size
}

interface Entry {
  texture: string
  w: number
  h: number
}

/** MAIN's size scaled down by one factor when its longer side exceeds the cap. */
export function cap_output(size: Size, cap = OUTPUT_CAP): Size {
  const longer = Math.max(size.w, size.h)
  if (longer <= cap) return { w: size.w, h: size.h }
  const factor = cap / longer
  return { w: Math.max(1, Math.round(size.w * factor)), h: Math.max(1, Math.round(size.h * factor)) }
}

export function plan_frame(passes: readonly HookPass[], source: Size): FramePlan {
  const map = new Map<string, Entry>([['MAIN', { texture: SOURCE_TEXTURE, w: source.w, h: source.h }]])
  const steps: PlannedPass[] = []
  passes.forEach((pass, index) => {
    const sizes = new Map<string, Size>([...map].map(([name, e]) => [name, { w: e.w, h: e.h }]))
    const hooked = map.get(pass.hook)
    if (!hooked) throw new Error(`pass "${pass.desc}": texture ${pass.hook} is not available`)
    const w = pass.width ? eval_size_expr(pass.width, sizes) : hooked.w
    const h = pass.height ? eval_size_expr(pass.height, sizes) : hooked.h
    const resolve = (name: string): Entry | undefined => (name === 'HOOKED' ? hooked : map.get(name))

    const inputs = new Set(pass.binds.map((name) => resolve(name)?.texture).filter((t): t is string => t !== undefined))
    const target_name = pass.save ?? pass.hook
    const target = [`${target_name}:0`, `${target_name}:1`].find((slot) => !inputs.has(slot))
    if (!target) throw new Error('no free render target')

    const binds = distinct_binds(pass).map((name, unit) => {
      const entry = resolve(name)
      if (!entry) throw new Error(`pass "${pass.desc}": texture ${name} is not available`)
      return { name, texture: entry.texture, unit }
    })
    steps.push({ pass: index, desc: pass.desc, size: { w, h }, target, binds })
    map.set(target_name, { texture: target, w, h })
  })
  const main = map.get('MAIN')!
  const main_size = { w: main.w, h: main.h }
  return { steps, main: main.texture, main_size, output: cap_output(main_size) }
}
