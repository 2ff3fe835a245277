// Reader of "hook" shaders in the mpv user-shader format: "//!NAME rest" directive
// lines head each pass, the GLSL body follows.

export interface HookPass {
  desc: string
  hook: string
  binds: string[]
  save: string | null
  width: string | null
  height: string | null
  components: number
  compute: boolean
  body: string[]
}

export function empty_pass(): HookPass {
  return { desc: '', hook: 'MAIN', binds: [], save: null, width: null, height: null, components: 4, compute: false, body: [] }
}

const DIRECTIVE = /^\/\/!(\w+)\s*(.*)$/

/** Passes of a shader text, in file order. Never fails: unknown directives are ignored. */
export function parse_hook_passes(text: string): HookPass[] {
  const passes: HookPass[] = []
  let current: HookPass | null = null
  let body_started = false
  for (const piece of text.split('\n')) {
    // A carriage return before the line feed belongs to the line ending, not the line.
    const raw = piece.endsWith('\r') ? piece.slice(0, -1) : piece
    const line = raw.replace(/\s+$/, '')
    const directive = DIRECTIVE.exec(line)
    if (directive) {
      if (current === null || current.body.length > 0) {
        current = empty_pass()
        passes.push(current)
        body_started = false
      }
      const [, name, rest] = directive
      switch (name) {
        case 'DESC':
          current.desc = rest
          break
        case 'HOOK':
          current.hook = rest.trim()
          break
        case 'BIND':
          current.binds.push(rest.trim())
          break
        case 'SAVE':
          current.save = rest.trim()
          break
        case 'WIDTH':
          current.width = rest.trim()
          break
        case 'HEIGHT':
          current.height = rest.trim()
          break
        case 'COMPONENTS': {
          const n = /^[0-9]+$/.test(rest.trim()) ? Number.parseInt(rest.trim(), 10) : NaN
          current.components = Number.isFinite(n) ? n : 4
          break
        }
        case 'COMPUTE':
          current.compute = true
          break
        default:
          // WHEN and the others: not evaluated, the pass always runs
          break
      }
      continue
    }
    if (current === null) continue
    if (!body_started) {
      if (raw.trim() === '') continue
      body_started = true
    }
    current.body.push(raw)
  }
  return passes
}
