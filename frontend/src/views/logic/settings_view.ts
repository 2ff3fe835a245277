// The settings view's form and the actions that act at once (AniLib, Shikimori, the
// related tab, the tour, the model page).
import { reactive } from 'vue'
import { api } from '../../api/routes'
import type { UpscalerProfileInfo } from '../../api/records'
import { translate } from '../../i18n'
import { KEYS, write_text, type RelatedTab } from '../../storage/local'
import { app_store } from '../../store/app_store'
import { load_library } from '../../store/server_lists'
import { load_settings, save_settings } from '../../store/settings'
import { clone_form, default_upscaler_form } from '../../store/settings_map'
import type { SettingsForm } from '../../store/types'
import { replay_tour } from '../../frame/tour'
import { anilib_sign_in, type Clock, real_clock } from './anilib_sign_in'
import { error_text, is_unavailable } from './format'

export const SITES = ['animego', 'anilibria', 'animevost', 'sameband', 'yummy_anime', 'anilib_me', 'hdrezka'] as const
export const QUALITIES = [144, 240, 360, 480, 720, 1080, 2060] as const
export const NOTIFY_INTERVALS = [15, 30, 60, 240] as const
export const GPU_BACKENDS = ['auto', 'tensorrt', 'directml', 'cpu'] as const
export const SCALES = [2, 4] as const
export const FRAME_MULTIPLIERS = [2, 3] as const
export const SHIKIMORI_MODES = ['merge', 'replace'] as const
export const RELATED_TABS: readonly RelatedTab[] = ['anime', 'all', 'manga']
/** Offered when the server lists no upscaler profiles. */
export const FIXED_MODEL_IDS = ['animejanai_hd_v3', 'balanced', 'performance', 'quality'] as const
/** Where the frame-interpolation models are published, when the player names no page. */
export const MODEL_REPOSITORY_URL = 'https://github.com/hzwer/Practical-RIFE'
export const SAVED_SHOWN_MS = 2000

export function quality_label(height: number): string {
  return height === 2060 ? '4K' : `${height}p`
}

/** A copy of the stored form for editing, with the defaults of a form that lacks a record. */
export function editable_form(settings: SettingsForm): SettingsForm {
  const form = clone_form(settings)
  if (!form.media) form.media = { enabled: true }
  if (!form.notify) form.notify = { enabled: true, interval_min: 240 }
  if (!form.player) {
    form.player = { hardware_decode: false, show_native_button: false, audio_device: '', video_sync: true, framegen: { enabled: false, engine: 'rife', multiplier: 2 } }
  }
  form.player.upscaler = form.player.upscaler ?? default_upscaler_form()
  form.player.upscaler.visible_models = form.player.upscaler.visible_models ?? []
  form.player.show_native_button = Boolean(form.player.show_native_button)
  if (!form.player.framegen) form.player.framegen = { enabled: false, engine: 'rife', multiplier: 2 }
  if (!Array.isArray(form.headers)) form.headers = []
  return form
}

export function chunk_kb(form: SettingsForm): number {
  return Math.floor((Number(form.chunk_size) || 0) / 1024)
}

export function set_chunk_kb(form: SettingsForm, kb: number | string): void {
  form.chunk_size = (Number(kb) || 0) * 1024
}

export function token_set(form: SettingsForm): boolean {
  return (form.anilib_token ?? '').trim() !== ''
}

export interface ModelOption {
  id: string
  label: string
}

export function model_options(profiles: UpscalerProfileInfo[]): ModelOption[] {
  if (profiles.length > 0) return profiles.map((p) => ({ id: p.id, label: p.label || p.id }))
  return FIXED_MODEL_IDS.map((id) => ({ id, label: id }))
}

/** "all" when every profile is shown (an empty list means all), else "{visible}/{total}". */
export function visible_summary(profiles: UpscalerProfileInfo[], visible: string[]): string {
  const ids = profiles.map((p) => p.id)
  const shown = ids.filter((id) => visible.includes(id)).length
  if (visible.length === 0 || shown === ids.length) return translate('settings.upscalerVisibleAll')
  return `${shown}/${ids.length}`
}

export interface FramegenEngine {
  id?: string
  download_url?: string | null
}

export function model_download_url(capabilities: Record<string, unknown> | null, engine: string): string {
  const engines = Array.isArray(capabilities?.framegen_engines) ? (capabilities.framegen_engines as FramegenEngine[]) : []
  const own = engines.find((e) => e?.id === engine && e.download_url)
  const any = engines.find((e) => e?.download_url)
  return own?.download_url || any?.download_url || MODEL_REPOSITORY_URL
}

function count(report: Record<string, unknown>, name: string): number {
  const n = Number(report[name])
  return Number.isFinite(n) ? n : 0
}

export function sync_message(direction: 'pull' | 'push', report: Record<string, unknown> | null | undefined): string {
  const r = report ?? {}
  if (direction === 'pull') {
    return translate('sync.imported', { added: count(r, 'added'), updated: count(r, 'updated'), skipped: count(r, 'skipped'), invalid: count(r, 'invalid') })
  }
  return translate('sync.pushed', { added: count(r, 'added'), updated: count(r, 'updated'), skipped: count(r, 'skipped'), failed: count(r, 'failed') })
}

export interface LineMessage {
  ok: boolean
  text: string
}

export interface SettingsViewState {
  form: SettingsForm
  saving: boolean
  error: string
  saved: boolean
  anilib: { busy: boolean; message: string }
  shikimori: { mode: 'merge' | 'replace'; busy: boolean; message: LineMessage | null; unavailable: boolean }
}

export function create_settings_view(clock: Clock = real_clock) {
  const state = reactive<SettingsViewState>({
    form: editable_form(app_store.settings),
    saving: false,
    error: '',
    saved: false,
    anilib: { busy: false, message: '' },
    shikimori: { mode: 'merge', busy: false, message: null, unavailable: false },
  })
  let saved_timer: ReturnType<typeof setTimeout> | null = null

  function rebuild(): void {
    state.form = editable_form(app_store.settings)
  }

  async function save(): Promise<void> {
    state.saving = true
    state.error = ''
    state.saved = false
    if (saved_timer !== null) clearTimeout(saved_timer)
    try {
      await save_settings(clone_form(state.form))
      state.saved = true
      saved_timer = setTimeout(() => {
        state.saved = false
        saved_timer = null
      }, SAVED_SHOWN_MS)
    } catch (error) {
      state.error = error_text(error)
    } finally {
      state.saving = false
    }
  }

  async function anilib_login(): Promise<void> {
    state.anilib.busy = true
    state.anilib.message = ''
    try {
      const end = await anilib_sign_in(() => (state.anilib.message = translate('settings.anilibCaptureHint')), clock)
      if (end === 'captured') state.form.anilib_token = app_store.settings.anilib_token
      // Closed without signing in: the section is as it was before the click.
      if (end !== 'timeout') state.anilib.message = ''
    } catch {
      state.anilib.message = translate('settings.anilibLoginFailed')
    } finally {
      state.anilib.busy = false
    }
  }

  async function anilib_logout(): Promise<void> {
    state.anilib.message = ''
    try {
      await api.anilib_logout()
      await load_settings()
      state.form.anilib_token = ''
      state.anilib.message = translate('settings.anilibLogoutDone')
    } catch (error) {
      state.anilib.message = is_unavailable(error) ? translate('common.unavailable') : error_text(error)
    }
  }

  /** Saves the form first, so that a token or user just typed is what the sync uses. */
  async function shikimori(direction: 'pull' | 'push'): Promise<void> {
    const sync = state.shikimori
    sync.busy = true
    sync.message = null
    try {
      await save_settings(clone_form(state.form))
      if (direction === 'pull') {
        const report = await api.shikimori_pull(sync.mode)
        sync.message = { ok: true, text: sync_message('pull', report) }
        await load_library()
      } else {
        const report = await api.shikimori_push()
        sync.message = { ok: true, text: sync_message('push', report) }
      }
    } catch (error) {
      if (is_unavailable(error)) sync.unavailable = true
      else sync.message = { ok: false, text: error_text(error) }
    } finally {
      sync.busy = false
    }
  }

  function set_related_tab(tab: RelatedTab): void {
    app_store.defaultRelatedTab = tab
    write_text(KEYS.defaultRelatedTab, tab)
  }

  function dispose(): void {
    if (saved_timer !== null) clearTimeout(saved_timer)
    saved_timer = null
  }

  return { state, rebuild, save, anilib_login, anilib_logout, shikimori, set_related_tab, replay_tour, dispose }
}

export type SettingsViewController = ReturnType<typeof create_settings_view>

// The dialog that chooses the profiles of the player's menu

/** The given models that are profile ids, or all profiles when none is given. */
export function initial_selection(profiles: UpscalerProfileInfo[], models: string[]): string[] {
  const ids = profiles.map((p) => p.id)
  const given = (models ?? []).filter((m) => ids.includes(m))
  return given.length > 0 ? given : ids
}

/** Flips one profile; the last selected one cannot be unchecked. */
export function toggle_selection(selection: string[], id: string): string[] {
  if (selection.includes(id)) return selection.length <= 1 ? selection : selection.filter((s) => s !== id)
  return [...selection, id]
}

/** Every profile selected means "all", sent as an empty list; else the ids in the profiles' order. */
export function applied_selection(selection: string[], profiles: UpscalerProfileInfo[]): string[] {
  const ids = profiles.map((p) => p.id)
  if (ids.every((id) => selection.includes(id))) return []
  return ids.filter((id) => selection.includes(id))
}
