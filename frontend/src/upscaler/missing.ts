// Shader networks the server does not have (its answer was 404): remembered for the page's
// life, so a missing pack is asked for once, and the menu can mark the profiles it breaks.
import { reactive } from 'vue'
import { chain_of } from './chains'

export class ShaderMissing extends Error {
  constructor(readonly shader: string) {
    super(`network "${shader}" is not installed (HTTP 404)`)
    this.name = 'ShaderMissing'
  }
}

const missing = reactive(new Set<string>())
// Those the server's capabilities named as absent from the pack, before any was fetched.
const reported = new Set<string>()

export function note_missing_shader(name: string): void {
  missing.add(name)
}

/** Notes the pack's absent networks as the capabilities answer lists them ("shaders_missing"). */
export function note_reported_shaders(names: readonly string[]): void {
  for (const name of names) {
    reported.add(name)
    missing.add(name)
  }
}

/** The network is known missing from the server's report: the pack is not installed, nothing failed. */
export function shader_reported_missing(name: string): boolean {
  return reported.has(name)
}

/** The first network of the profile known to be missing, or null. */
export function missing_shader_of(profile: string | null | undefined): string | null {
  return chain_of(profile).find((name) => missing.has(name)) ?? null
}

export function profile_available(profile: string | null | undefined): boolean {
  return missing_shader_of(profile) === null
}

export function forget_missing_shaders(): void {
  missing.clear()
  reported.clear()
}
