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

export function note_missing_shader(name: string): void {
  missing.add(name)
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
}
