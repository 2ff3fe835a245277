import { describe, expect, it } from 'vitest'
import { parse_hook_passes } from '../src/upscaler/hook_parser'
import { eval_size_expr } from '../src/upscaler/size_expr'
import { chain_of, resolve_profile, upscaler_chains } from '../src/upscaler/chains'
import { distinct_binds, wrap_pass } from '../src/upscaler/glsl'
import { cap_output, plan_frame, SOURCE_TEXTURE } from '../src/upscaler/plan'
import { EDGE_X2, PING_PONG } from './fixtures/hook_shaders'

describe('hook shader parsing', () => {
  it('reads the directives of each pass and keeps the body lines as written', () => {
    const [first, second] = parse_hook_passes(EDGE_X2.text)
    expect(first).toMatchObject({
      desc: 'horizontal difference',
      hook: 'MAIN',
      binds: ['HOOKED'],
      save: 'diff',
      width: null,
      height: null,
      components: 4,
      compute: false,
    })
    expect(first.body[0]).toBe('vec4 hook() {')
    expect(first.body[1]).toBe('    vec4 l = HOOKED_texOff(vec2(-1.0, 0.0));')
    expect(second).toMatchObject({ binds: ['MAIN', 'diff'], save: 'MAIN', width: 'diff.w 2 *', height: 'diff.h 2 *' })
  })

  it('parses a text with CRLF line ends exactly as the same text with LF', () => {
    expect(parse_hook_passes(EDGE_X2.text.replace(/\n/g, '\r\n'))).toEqual(parse_hook_passes(EDGE_X2.text))
  })

  it('starts a new pass at a directive only after body lines; directives before any body share a pass', () => {
    const passes = parse_hook_passes('//!HOOK MAIN\n//!BIND HOOKED\n\n\nbody 1\n\n//!HOOK LUMA\nbody 2\n//!DESC late\n//!SAVE x\nbody 3')
    expect(passes.map((p) => [p.hook, p.desc, p.save, p.body])).toEqual([
      ['MAIN', '', null, ['body 1', '']],
      ['LUMA', '', null, ['body 2']],
      ['MAIN', 'late', 'x', ['body 3']],
    ])
  })

  it.each([
    ['//!COMPONENTS 2', 2],
    ['//!COMPONENTS four', 4],
    ['//!COMPONENTS', 4],
  ])('%s gives %s components', (line, n) => {
    expect(parse_hook_passes(`${line}\nx`)[0].components).toBe(n)
  })

  it('marks compute passes, ignores WHEN and unknown directives, and drops text before the first directive', () => {
    const passes = parse_hook_passes('// licence header\nvoid unused() {}\n//!HOOK MAIN\n//!COMPUTE 16 16\n//!WHEN OUTPUT.w 0 >\n//!OFFSET ALIGN\nbody')
    expect(passes).toHaveLength(1)
    expect(passes[0].compute).toBe(true)
    expect(passes[0].body).toEqual(['body'])
  })

  it('keeps trailing blanks of body lines but trims directive values', () => {
    const [pass] = parse_hook_passes('//!HOOK   MAIN  \n//!BIND  conv2d_tf \n//!DESC  spaced  desc  \n  x = 1;  ')
    expect(pass.hook).toBe('MAIN')
    expect(pass.binds).toEqual(['conv2d_tf'])
    expect(pass.desc).toBe('spaced  desc')
    expect(pass.body).toEqual(['  x = 1;  '])
  })
})

describe('size expressions', () => {
  const sizes = { MAIN: { w: 640, h: 360 }, conv2d_last_tf: { w: 321, h: 181 } }

  it.each([
    ['conv2d_last_tf.w 2 *', 642],
    ['MAIN.w', 640],
    ['MAIN.h 2 /', 180],
    ['MAIN.w MAIN.h -', 280],
    ['MAIN.w 3 / 1 +', 214],
    ['0.4 MAIN.h *', 144],
    ['MAIN.h 1000 -', 1],
    ['1 2', 2],
  ])('%s gives %s', (expr, value) => {
    expect(eval_size_expr(expr, sizes)).toBe(value)
  })

  it('names the texture that does not exist yet', () => {
    expect(() => eval_size_expr('conv2d_tf.w 2 *', sizes)).toThrow('unknown texture conv2d_tf')
  })

  it.each(['2 *', 'MAIN.w banana *', ''])('refuses the malformed %j instead of sizing a target as NaN', (expr) => {
    expect(() => eval_size_expr(expr, sizes)).toThrow('bad size expression')
  })
})

describe('profiles', () => {
  it.each([
    ['performance', ['Anime4K_Upscale_CNN_x2_S']],
    ['denoise_vl', ['Anime4K_Restore_CNN_VL', 'Anime4K_Upscale_Denoise_CNN_x2_VL']],
    ['animejanai_sd_v1', ['Anime4K_Restore_CNN_S', 'Anime4K_Upscale_CNN_x2_M']],
    ['', ['Anime4K_Restore_CNN_S', 'Anime4K_Upscale_CNN_x2_M']],
    ['constructor', ['Anime4K_Restore_CNN_S', 'Anime4K_Upscale_CNN_x2_M']],
  ])('%j runs %o', (id, shaders) => {
    expect(chain_of(id)).toEqual(shaders)
  })

  it('holds the nine profiles and resolves unknown ids to balanced', () => {
    expect(Object.keys(upscaler_chains)).toHaveLength(9)
    expect(resolve_profile(undefined)).toBe('balanced')
    expect(resolve_profile('quality_l')).toBe('quality_l')
  })
})

describe('wrapping a pass into a fragment shader', () => {
  const [, upscale] = parse_hook_passes(EDGE_X2.text)

  it('puts the header, one sampler and five macros per distinct bind, the body, then main', () => {
    const source = wrap_pass({ ...upscale, binds: ['MAIN', 'diff', 'diff'] })
    const lines = source.split('\n')
    expect(lines.slice(0, 6)).toEqual([
      '#version 300 es',
      'precision highp float;',
      'precision highp int;',
      'precision highp sampler2D;',
      'uniform vec2 u_out;',
      'vec2 _pos;',
    ])
    expect(lines.filter((l) => l.startsWith('uniform sampler2D'))).toEqual(['uniform sampler2D u_MAIN;', 'uniform sampler2D u_diff;'])
    expect(source).toContain('#define diff_pos _pos')
    expect(source).toContain('#define diff_size vec2(textureSize(u_diff, 0))')
    expect(source).toContain('#define diff_pt (vec2(1.0) / diff_size)')
    expect(source).toContain('#define diff_tex(p) texture(u_diff, p)')
    expect(source).toContain('#define diff_texOff(o) diff_tex(diff_pos + diff_pt * vec2(o))')
    expect(source).toContain('#define HOOKED_tex(p) texture(u_MAIN, p)')
    const body_at = lines.indexOf('vec4 hook() {')
    expect(body_at).toBeGreaterThan(lines.lastIndexOf('#define HOOKED_texOff(o) HOOKED_tex(HOOKED_pos + HOOKED_pt * vec2(o))'))
    expect(lines.slice(-5)).toEqual(['out vec4 _o;', 'void main() {', '  _pos = gl_FragCoord.xy / u_out;', '  _o = hook();', '}'])
  })

  it('defines the HOOKED macros once when HOOKED itself is bound', () => {
    const source = wrap_pass({ binds: ['HOOKED', 'MAIN'], body: [] })
    expect(source.match(/#define HOOKED_tex\(p\)/g)).toHaveLength(1)
    expect(source).toContain('#define HOOKED_tex(p) texture(u_HOOKED, p)')
    expect(distinct_binds({ binds: ['a', 'b', 'a'] })).toEqual(['a', 'b'])
  })
})

describe('frame plan', () => {
  it('saves named targets, sizes by expression and reads MAIN from the replacing pass', () => {
    const plan = plan_frame(parse_hook_passes(EDGE_X2.text), { w: 320, h: 180 })
    expect(plan.steps.map((s) => [s.target, s.size, s.binds.map((b) => [b.name, b.texture, b.unit])])).toEqual([
      ['diff:0', { w: 320, h: 180 }, [['HOOKED', SOURCE_TEXTURE, 0]]],
      ['MAIN:0', { w: 640, h: 360 }, [['MAIN', SOURCE_TEXTURE, 0], ['diff', 'diff:0', 1]]],
    ])
    expect(plan.main).toBe('MAIN:0')
    expect(plan.output).toEqual({ w: 640, h: 360 })
  })

  it('alternates the two slots of a name that passes read and write', () => {
    const plan = plan_frame(parse_hook_passes(PING_PONG.text), { w: 4, h: 4 })
    expect(plan.steps.map((s) => [s.binds[0].texture, s.target])).toEqual([
      [SOURCE_TEXTURE, 'MAIN:0'],
      ['MAIN:0', 'MAIN:1'],
      ['MAIN:1', 'MAIN:0'],
    ])
    expect(plan.main).toBe('MAIN:0')
  })

  it('gives each saved name its own slots and names a bound texture that does not exist', () => {
    const passes = parse_hook_passes('//!BIND HOOKED\n//!SAVE a\nx\n//!BIND a\n//!SAVE a\nx\n//!BIND a\n//!BIND HOOKED\n//!SAVE b\nx\n//!BIND b\n//!BIND a\nx')
    expect(plan_frame(passes, { w: 2, h: 2 }).steps.map((s) => s.target)).toEqual(['a:0', 'a:1', 'b:0', 'MAIN:0'])
    const missing = parse_hook_passes('//!DESC late bind\n//!BIND HOOKED\n//!BIND conv2d_tf\nx\n//!SAVE conv2d_tf\n//!BIND HOOKED\nx')
    expect(() => plan_frame(missing, { w: 2, h: 2 })).toThrow('pass "late bind": texture conv2d_tf is not available')
  })

  it.each([
    [{ w: 1920, h: 1080 }, { w: 3840, h: 2160 }],
    [{ w: 2560, h: 1440 }, { w: 4096, h: 2304 }],
    [{ w: 1080, h: 2560 }, { w: 1728, h: 4096 }],
  ])('a %o source through a x2 network is drawn at %o', (source, output) => {
    const plan = plan_frame(parse_hook_passes(EDGE_X2.text), source)
    expect(plan.main_size).toEqual({ w: source.w * 2, h: source.h * 2 })
    expect(plan.output).toEqual(output)
    expect(cap_output(plan.main_size)).toEqual(output)
  })
})
