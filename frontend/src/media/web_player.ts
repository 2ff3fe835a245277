// The web player's playback: the episode's sources, the dub and the video of the
// preferred quality with failover, the stream on the video element, subtitles drawn by
// the page, skip times, progress and the countdown to the next episode. Created once
// per mounted player, inside its component's setup so its watchers end with it.
import { computed, reactive, watch, type Ref } from 'vue'
import { api } from '../api/routes'
import type { Episode, SourceView, SubtitleView, VideoView } from '../api/records'
import { stream_url, subtitle_url } from '../api/addresses'
import { skip_times_lookup, type SkipInterval } from '../api/skip_times'
import { translate } from '../i18n'
import { KEYS, read_subs, write_text } from '../storage/local'
import { app_store, currentEpisodeIndex, hasNextEpisode } from '../store/app_store'
import { remember_dub, remembered_dub_index, resume_position, save_progress, title_key } from '../store/memories'
import { start_episode_download } from '../store/server_lists'
import { play_episode } from '../store/views'
import { create_countdown, WINDOW_TIMERS, type IntervalTimers } from './countdown'
import { download_view } from './download_block'
import { player_hooks } from './player_hooks'
import { seek_target } from './player_keys'
import { ProgressKeeper } from './progress'
import { attach_stream, choose_video, type AttachedStream, type StreamFailure } from './stream'
import { choose_track, CuePlacer } from './subtitles'

export const NEXT_EPISODE_COUNTDOWN_S = 5

export interface WebPlayerDeps {
  episode_sources: (id: string) => Promise<SourceView[]>
  skip_lookup: typeof skip_times_lookup
  attach: typeof attach_stream
  now: () => number
  countdown_timers: IntervalTimers
}

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

function finite(value: number): number {
  return Number.isFinite(value) ? value : 0
}

export function create_web_player(video: Ref<HTMLVideoElement | null>, overrides: Partial<WebPlayerDeps> = {}) {
  const deps: WebPlayerDeps = {
    episode_sources: (id) => api.episode_sources(id),
    skip_lookup: skip_times_lookup,
    attach: attach_stream,
    now: Date.now,
    countdown_timers: WINDOW_TIMERS,
    ...overrides,
  }

  const state = reactive({
    sources: [] as SourceView[],
    selected: 0,
    failed: new Set<string>() as Set<string>,
    loading: false,
    sourcesError: '',
    videoError: '',
    /** The last video failed because this page cannot decode it (it loaded). */
    videoUndecodable: false,
    skip: null as SkipInterval | null,
    subsLabel: read_subs(),
    rate: 1,
    countdown: null as number | null,
    lines: { bottom: '', top: '' },
  })

  const episode_key = computed<string | null>(() => {
    const playback = app_store.playback
    if (!playback?.episode) return null
    return `${title_key(playback.anime) ?? playback.anime.title}\u0000${playback.episode.id}`
  })
  const source = computed<SourceView | null>(() => state.sources[state.selected] ?? null)
  const chosen = computed<VideoView | null>(() =>
    source.value ? choose_video(source.value.videos ?? [], app_store.quality, state.failed) : null,
  )
  /** The dub's video at the preferred quality, failed or not: what another player is handed. */
  const preferred = computed<VideoView | null>(() =>
    source.value ? choose_video(source.value.videos ?? [], app_store.quality) : null,
  )
  /** Distinct heights of the dub's videos, high to low. */
  const qualities = computed<number[]>(() =>
    [...new Set((source.value?.videos ?? []).map((v) => v.quality))].sort((a, b) => b - a),
  )
  const chosen_track = computed<SubtitleView | null>(() => choose_track(chosen.value?.subs, state.subsLabel))
  const next_episode = computed<Episode | null>(() =>
    hasNextEpisode.value ? (app_store.playback?.episodes[currentEpisodeIndex.value + 1] ?? null) : null,
  )
  const prev_episode = computed<Episode | null>(() =>
    currentEpisodeIndex.value > 0 ? (app_store.playback?.episodes[currentEpisodeIndex.value - 1] ?? null) : null,
  )
  const download = computed(() => download_view(app_store.downloads, app_store.playback?.episode?.id))

  const progress = new ProgressKeeper(save_progress, deps.now)
  const countdown = create_countdown(deps.countdown_timers)
  const placer = new CuePlacer<TextTrackCue>()
  let attached: AttachedStream | null = null
  let attached_episode: string | null = null
  let pending_failure: StreamFailure | null = null
  let tracks: HTMLTrackElement[] = []
  let sources_request = 0
  let skip_request = 0
  let alive = true

  // Sources and dub

  async function load_sources(): Promise<void> {
    progress.flush()
    cancel_countdown()
    state.sources = []
    state.failed = new Set()
    state.sourcesError = ''
    show_failure(null)
    state.skip = null
    pending_failure = null
    app_store.currentTime = 0
    app_store.duration = 0
    const playback = app_store.playback
    const mine = ++sources_request
    if (!playback?.episode) {
      state.loading = false
      return
    }
    state.loading = true
    try {
      const list = await deps.episode_sources(playback.episode.id)
      if (mine !== sources_request) return
      state.selected = remembered_dub_index(playback.anime, list)
      state.sources = list
      if (list.length === 0) state.sourcesError = translate('player.noSources')
    } catch (error) {
      if (mine === sources_request) state.sourcesError = error_text(error)
    } finally {
      if (mine === sources_request) state.loading = false
    }
    if (mine === sources_request && !chosen.value) player_hooks.no_video_for_episode()
  }

  function choose_dub(index: number): void {
    const chosen_source = state.sources[index]
    if (!chosen_source) return
    state.selected = index
    const playback = app_store.playback
    if (playback) remember_dub(playback.anime, chosen_source)
  }

  function show_failure(failure: StreamFailure | null): void {
    state.videoError = failure?.message ?? ''
    state.videoUndecodable = failure?.undecodable ?? false
  }

  /** The chosen video failed: the next one of the dub follows; the failure stays only when none is left. */
  function fail_video(current: VideoView, failure: StreamFailure): void {
    const failed = new Set(state.failed)
    failed.add(String(current.id))
    const left = source.value ? choose_video(source.value.videos ?? [], app_store.quality, failed) : null
    pending_failure = left ? null : failure
    show_failure(pending_failure)
    state.failed = failed
    if (!left) stand_still()
  }

  /** Nothing plays any more: the element asked to play stays so without a 'pause' of its own. */
  function stand_still(): void {
    const element = video.value
    if (element && !element.paused) element.pause()
    app_store.playing = false
  }

  /** Tries the episode again: its sources when they failed, else the dub's videos from the best one. */
  function retry(): void {
    if (state.sourcesError !== '' || state.sources.length === 0) {
      void load_sources()
      return
    }
    pending_failure = null
    const before = chosen.value?.id ?? null
    state.failed = new Set()
    // The same video again: its id does not change, so the watcher that attaches stays quiet.
    if ((chosen.value?.id ?? null) === before) attach()
  }

  // Attaching the stream

  function remove_tracks(): void {
    for (const track of tracks) {
      track.removeEventListener('cuechange', on_cue_change)
      track.remove()
    }
    tracks = []
    placer.reset()
    state.lines = { bottom: '', top: '' }
  }

  function build_tracks(element: HTMLVideoElement, current: VideoView): void {
    for (const sub of current.subs ?? []) {
      const track = element.ownerDocument.createElement('track')
      track.kind = 'subtitles'
      track.label = sub.label
      if (sub.lang) track.srclang = sub.lang
      track.default = false
      track.src = subtitle_url(current.id, sub.index)
      track.dataset.index = String(sub.index)
      track.addEventListener('cuechange', on_cue_change)
      element.appendChild(track)
      tracks.push(track)
    }
  }

  function attach(): void {
    const element = video.value
    // Read before the old stream goes: destroying it resets the element's time to 0.
    const kept_position = element ? element.currentTime : 0
    attached?.destroy()
    attached = null
    const current = chosen.value
    show_failure(current ? null : pending_failure)
    pending_failure = null
    const playback = app_store.playback
    if (!element) return
    remove_tracks()
    if (!current || !playback) {
      if (element.hasAttribute('src')) {
        element.removeAttribute('src')
        element.load()
      }
      return
    }
    // A dub or quality change within the episode keeps the position.
    let start = attached_episode === episode_key.value ? kept_position : resume_position(playback.anime, playback.episode)
    if (app_store.resumeAt > 0) {
      start = app_store.resumeAt
      app_store.resumeAt = 0
    }
    attached_episode = episode_key.value
    build_tracks(element, current)
    attached = deps.attach(
      element,
      stream_url(current.id),
      current.type,
      () => begin(element, start),
      (failure) => {
        if (chosen.value?.id === current.id) fail_video(current, failure)
      },
    )
  }

  function begin(element: HTMLVideoElement, start: number): void {
    if (start > 1) element.currentTime = start
    element.defaultPlaybackRate = state.rate
    element.playbackRate = state.rate
    element.volume = app_store.volume
    if (!player_hooks.casting()) element.play()?.catch?.(() => {})
    apply_subtitles()
  }

  // Subtitles

  function chosen_track_element(): HTMLTrackElement | null {
    const track = chosen_track.value
    return track ? (tracks.find((t) => t.dataset.index === String(track.index)) ?? null) : null
  }

  function apply_subtitles(): void {
    const element = video.value
    const wanted = chosen_track_element()
    for (const track of tracks) if (track.track) track.track.mode = track === wanted ? 'hidden' : 'disabled'
    if (element?.textTracks) {
      for (let i = 0; i < element.textTracks.length; i++) {
        const text_track = element.textTracks[i]
        if (!tracks.some((t) => t.track === text_track)) text_track.mode = 'disabled'
      }
    }
    placer.reset()
    refresh_lines()
  }

  function refresh_lines(): void {
    const cues = chosen_track_element()?.track?.activeCues
    const active: TextTrackCue[] = []
    if (cues) for (let i = 0; i < cues.length; i++) active.push(cues[i])
    state.lines = placer.place(active, (cue) => (cue as VTTCue).text ?? '')
  }

  function on_cue_change(event: Event): void {
    if (event.currentTarget === chosen_track_element()) refresh_lines()
  }

  function choose_subs(label: string): void {
    state.subsLabel = label
    write_text(KEYS.subs, label)
    apply_subtitles()
  }

  // Element events

  function on_timeupdate(): void {
    const element = video.value
    if (!element) return
    app_store.currentTime = element.currentTime
    if (app_store.playback) player_hooks.media_update({ time: element.currentTime, duration: app_store.duration, paused: element.paused })
    progress.note(app_store.playback, element.currentTime, app_store.duration)
  }

  function on_metadata(): void {
    const element = video.value
    if (element) app_store.duration = finite(element.duration)
  }

  function on_play(): void {
    app_store.playing = true
    cancel_countdown()
    const element = video.value
    if (app_store.playback && element) player_hooks.media_update({ time: element.currentTime, duration: app_store.duration, paused: false })
  }

  function on_pause(): void {
    app_store.playing = false
    const element = video.value
    if (app_store.playback && element) player_hooks.media_update({ time: element.currentTime, duration: app_store.duration, paused: true })
    progress.flush()
  }

  function on_ended(): void {
    const playback = app_store.playback
    const duration = app_store.duration || finite(video.value?.duration ?? 0)
    progress.finish(playback, duration)
    const next = next_episode.value
    if (!app_store.autoplayNext || !next) return
    countdown.start(
      NEXT_EPISODE_COUNTDOWN_S,
      (left) => (state.countdown = left),
      () => {
        state.countdown = null
        play_episode(next)
      },
    )
  }

  function cancel_countdown(): void {
    countdown.cancel()
    state.countdown = null
  }

  // Controls

  function toggle_play(): void {
    if (player_hooks.casting()) {
      player_hooks.cast_toggle_play()
      return
    }
    const element = video.value
    if (!element) return
    if (element.paused || element.ended) element.play()?.catch?.(() => {})
    else element.pause()
  }

  function seek_to(time: number): void {
    if (player_hooks.casting()) {
      player_hooks.cast_seek(time)
      app_store.currentTime = time
      return
    }
    const element = video.value
    if (element) element.currentTime = time
  }

  function seek_by(delta: number): void {
    const now = player_hooks.casting() ? app_store.currentTime : (video.value?.currentTime ?? app_store.currentTime)
    seek_to(seek_target(now, delta, app_store.duration))
  }

  function set_rate(rate: number): void {
    state.rate = rate
    const element = video.value
    if (element) {
      element.defaultPlaybackRate = rate
      element.playbackRate = rate
    }
  }

  function skip_opening(): void {
    if (state.skip) seek_to(state.skip.end)
  }

  function download_episode(): Promise<void> {
    return start_episode_download(app_store.playback?.episode ?? null, source.value, chosen.value?.quality ?? 0)
  }

  // Skip times

  async function lookup_skip(): Promise<void> {
    const mine = ++skip_request
    const playback = app_store.playback
    const title = playback?.anime
    const id = title?.catalog?.id ?? title?.id
    const num = playback?.episode?.num
    if (id === null || id === undefined || id === '' || num === null || num === undefined) {
      state.skip = null
      return
    }
    const interval = await deps.skip_lookup(id, num, app_store.duration)
    if (mine === skip_request && alive) state.skip = interval
  }

  const skip_shown = (mini: boolean): boolean => {
    const skip = state.skip
    return !mini && skip !== null && app_store.currentTime >= skip.start && app_store.currentTime < skip.end
  }

  // Wiring

  watch(episode_key, () => void load_sources(), { immediate: true })
  watch([() => chosen.value?.id ?? null, video], () => attach(), { immediate: true })
  watch([episode_key, () => app_store.playback, () => app_store.duration], () => void lookup_skip(), { immediate: true })
  watch(
    [() => app_store.volume, video],
    ([volume, element]) => {
      if (element) element.volume = volume
    },
    { immediate: true },
  )

  function destroy(): void {
    alive = false
    sources_request++
    skip_request++
    cancel_countdown()
    progress.flush()
    attached?.destroy()
    attached = null
    remove_tracks()
    player_hooks.media_clear()
  }

  return {
    state,
    source,
    chosen,
    preferred,
    qualities,
    chosen_track,
    next_episode,
    prev_episode,
    download,
    skip_shown,
    choose_dub,
    choose_subs,
    retry,
    toggle_play,
    seek_to,
    seek_by,
    set_rate,
    skip_opening,
    download_episode,
    cancel_countdown,
    events: { on_timeupdate, on_metadata, on_play, on_pause, on_ended },
    destroy,
  }
}

export type WebPlayerModel = ReturnType<typeof create_web_player>
