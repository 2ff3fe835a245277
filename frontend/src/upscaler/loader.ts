// Loading a profile: the texts of its networks, their passes, and a program per pass.
import { chain_of, resolve_profile } from './chains'
import { parse_hook_passes, type HookPass } from './hook_parser'

export interface LoadedPass<P> {
  shader: string
  pass: HookPass
  program: P
}

/**
 * The passes of a profile that the runner executes (those hooking MAIN), each compiled
 * as soon as it is read. When a later step fails, the programs made so far are handed
 * to `discard` before the error is raised.
 */
export async function load_profile_passes<P>(
  profile: string | null | undefined,
  fetch_shader: (name: string) => Promise<string>,
  compile: (pass: HookPass) => P,
  discard: (program: P) => void,
): Promise<{ profile: string; passes: LoadedPass<P>[] }> {
  const id = resolve_profile(profile)
  const passes: LoadedPass<P>[] = []
  try {
    for (const shader of chain_of(id)) {
      const parsed = parse_hook_passes(await fetch_shader(shader))
      if (parsed.some((p) => p.compute)) throw new Error(`${shader}: compute-shader passes are not supported`)
      for (const pass of parsed) {
        if (pass.hook !== 'MAIN') continue
        passes.push({ shader, pass, program: compile(pass) })
      }
    }
    if (passes.length === 0) throw new Error('no passes found in the network')
  } catch (error) {
    for (const loaded of passes) discard(loaded.program)
    throw error
  }
  return { profile: id, passes }
}
