// What the web player hands to its parts: its playback, its controls and its upscaler.
import { inject, type InjectionKey, type Ref } from 'vue'
import type { PlayerUi } from '../../media/player_ui'
import type { UpscalerSession } from '../../media/upscaler_session'
import type { WebPlayerModel } from '../../media/web_player'

export interface PlayerContext {
  core: WebPlayerModel
  controls: PlayerUi
  upscaler: UpscalerSession
  mini: () => boolean
  /** Upscaler profiles as [id, label] pairs for the menu. */
  profiles: Ref<[string, string][]>
}

export const PLAYER_CONTEXT: InjectionKey<PlayerContext> = Symbol('web-player')

export function use_player(): PlayerContext {
  const context = inject(PLAYER_CONTEXT)
  if (!context) throw new Error('player parts are used inside the web player only')
  return context
}
