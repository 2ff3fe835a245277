// Handing the episode to the native player from the page's player, and taking it back: the
// menu offers it beside a playing stream, the failure overlay for a stream this page cannot
// decode.
import { api } from '../api/routes'
import type { VideoView } from '../api/records'
import { native_play_body, native_player, poll_native_player, type NativeStatus } from '../bridges/native_player'
import { set_fullscreen } from '../frame/fullscreen'
import { translate as t } from '../i18n'
import { app_store, currentEpisodeIndex } from '../store/app_store'
import { play_episode } from '../store/views'
import { choose_track } from './subtitles'
import type { WebPlayerModel } from './web_player'

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

// The element is the one found at the hand-off: the menu that offered it has closed by now.
function on_native_status(core: WebPlayerModel, status: NativeStatus, element: HTMLVideoElement | null): void {
  if (status.episode_action === 'prev' && core.prev_episode.value) return void play_episode(core.prev_episode.value)
  if (status.episode_action === 'next' && core.next_episode.value) return void play_episode(core.next_episode.value)
  const time = Number(status.time_pos) || 0
  if (time <= 0) return
  app_store.currentTime = time
  const duration = Number(status.duration) || 0
  if (duration > 0) app_store.duration = duration
  if (!status.running) {
    // Back in the page: it goes on from where the native player stopped.
    app_store.resumeAt = 0
    if (element) {
      element.currentTime = time
      element.play()?.catch?.(() => {})
    }
  }
}

/** Starts the native player on `video` at the page's position and follows it until it ends. */
export async function hand_to_native(core: WebPlayerModel, video: VideoView, element: HTMLVideoElement | null): Promise<void> {
  native_player.error = ''
  const start = element?.currentTime || app_store.currentTime
  element?.pause()
  const body = native_play_body(
    { video_id: video.id, start, skip: core.state.skip, sub: choose_track(video.subs, core.state.subsLabel)?.index ?? null },
    app_store.playback,
    currentEpisodeIndex.value,
  )
  try {
    await api.native_play(body)
  } catch (error) {
    native_player.error = `${t('player.native')}: ${error_text(error)}`
    element?.play()?.catch?.(() => {})
    return
  }
  if (app_store.fullscreen) await set_fullscreen(false)
  poll_native_player(app_store.playback, (status) => on_native_status(core, status, element))
}
