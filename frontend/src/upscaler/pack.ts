// The shader pack as the server's capabilities describe it, asked once per page: the profiles it
// cannot run are known before any of them is tried.
import { api } from '../api/routes'
import { note_reported_shaders } from './missing'

type Capabilities = Awaited<ReturnType<typeof api.player_capabilities>>

let asked: Promise<Capabilities> | null = null

/** Notes what a capabilities answer says of the pack; the answer passes through. */
export function note_pack(capabilities: Capabilities): Capabilities {
  const missing = capabilities?.shaders_missing
  if (Array.isArray(missing)) note_reported_shaders(missing.filter((name): name is string => typeof name === 'string'))
  return capabilities
}

/** The page's one capabilities request, with the pack noted. */
export function pack_capabilities(): Promise<Capabilities> {
  asked ??= api.player_capabilities().then(note_pack)
  return asked
}

export function forget_pack(): void {
  asked = null
}
