// Where the hand-offs and session bridges plug into the web player: the operating
// system's media controls, casting, the native player and the mini window. Until they
// are installed the player runs on its own.

export interface MediaTick {
  time: number
  duration: number
  paused: boolean
}

export interface MediaHandlers {
  play(): void
  pause(): void
  toggle(): void
  stop(): void
  seekTo(position: number): void
  previous(): void
  next(): void
}

export interface PlayerHooks {
  /** Every "timeupdate", "play" and "pause" of the player's video while something plays. */
  media_update(tick: MediaTick): void
  /** The player unmounts. */
  media_clear(): void
  install_media_handlers(handlers: MediaHandlers): void
  /** While true the page's video stays paused; play/pause and seeks go to the receiver. */
  casting(): boolean
  cast_toggle_play(): void
  cast_seek(position: number): void
  /** A newly chosen episode got no video to attach. */
  no_video_for_episode(): void
  /** The player menu opened for the first time in this player. */
  menu_first_open(): void
}

const NONE: PlayerHooks = {
  media_update: () => {},
  media_clear: () => {},
  install_media_handlers: () => {},
  casting: () => false,
  cast_toggle_play: () => {},
  cast_seek: () => {},
  no_video_for_episode: () => {},
  menu_first_open: () => {},
}

export const player_hooks: PlayerHooks = { ...NONE }

export function set_player_hooks(hooks: Partial<PlayerHooks>): void {
  Object.assign(player_hooks, hooks)
}

export function reset_player_hooks(): void {
  Object.assign(player_hooks, NONE)
}
