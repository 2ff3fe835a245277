// GLSL ES 3.00 sources of the runner: each hook pass wrapped into a fragment shader,
// the fixed full-screen vertex shader and the program that draws the result.
import type { HookPass } from './hook_parser'

/** Distinct bind names of a pass, in the order they first appear. */
export function distinct_binds(pass: Pick<HookPass, 'binds'>): string[] {
  return [...new Set(pass.binds)]
}

function texture_macros(alias: string, sampler: string): string[] {
  return [
    `#define ${alias}_pos _pos`,
    `#define ${alias}_size vec2(textureSize(${sampler}, 0))`,
    `#define ${alias}_pt (vec2(1.0) / ${alias}_size)`,
    `#define ${alias}_tex(p) texture(${sampler}, p)`,
    `#define ${alias}_texOff(o) ${alias}_tex(${alias}_pos + ${alias}_pt * vec2(o))`,
  ]
}

export function wrap_pass(pass: Pick<HookPass, 'binds' | 'body'>): string {
  const lines = [
    '#version 300 es',
    'precision highp float;',
    'precision highp int;',
    'precision highp sampler2D;',
    'uniform vec2 u_out;',
    'vec2 _pos;',
  ]
  const names = distinct_binds(pass)
  for (const name of names) {
    lines.push(`uniform sampler2D u_${name};`)
    lines.push(...texture_macros(name, `u_${name}`))
  }
  // HOOKED bound by name already has these macros (for the same texture, since only
  // passes hooking MAIN run); defining them twice would not compile.
  if (names.includes('MAIN') && !names.includes('HOOKED')) lines.push(...texture_macros('HOOKED', 'u_MAIN'))
  lines.push(...pass.body)
  lines.push('out vec4 _o;')
  lines.push('void main() {')
  lines.push('  _pos = gl_FragCoord.xy / u_out;')
  lines.push('  _o = hook();')
  lines.push('}')
  return lines.join('\n')
}

export const VERTEX_SOURCE = [
  '#version 300 es',
  'layout(location = 0) in vec2 a_pos;',
  'void main() {',
  '  gl_Position = vec4(a_pos, 0.0, 1.0);',
  '}',
].join('\n')

/** Corners of the triangle strip that covers the target. */
export const QUAD_STRIP = new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1])

// Texture rows run from the picture's top (the video is uploaded unflipped), the canvas
// from its bottom: the y coordinate is flipped here and nowhere else.
export const OUTPUT_FRAGMENT_SOURCE = [
  '#version 300 es',
  'precision highp float;',
  'uniform sampler2D u_tex;',
  'uniform vec2 u_out;',
  'out vec4 _o;',
  'void main() {',
  '  vec2 uv = gl_FragCoord.xy / u_out;',
  '  vec3 c = texture(u_tex, vec2(uv.x, 1.0 - uv.y)).rgb;',
  '  _o = vec4(clamp(c, 0.0, 1.0), 1.0);',
  '}',
].join('\n')
