// Mapping between the server's configuration and the settings form.
import type { AppConfig } from '../api/records'
import type { SettingsForm, UpscalerForm } from './types'

/** Upscaler profile ids and their `UpscalerModel` names on the wire. */
export const MODEL_WIRE_NAMES: Record<string, string> = {
  animejanai_hd_v3: 'AnimeJaNaiHdV3',
  animejanai_sd_v1: 'AnimeJaNaiSdV1',
  balanced: 'Balanced',
  performance: 'Performance',
  quality: 'Quality',
  denoise: 'Denoise',
  soft_light: 'SoftLight',
  quality_l: 'QualityL',
  denoise_vl: 'DenoiseVl',
  animejanai_ul: 'AnimeJaNaiUl',
}

/** GPU back-end names of the form and of the wire. */
export const GPU_WIRE_NAMES: Record<string, string> = {
  auto: 'Auto',
  tensorrt: 'TensorRt',
  directml: 'DirectML',
  cpu: 'Cpu',
}

function invert(table: Record<string, string>): Record<string, string> {
  return Object.fromEntries(Object.entries(table).map(([form, wire]) => [wire, form]))
}

const MODEL_IDS = invert(MODEL_WIRE_NAMES)
const GPU_FORM_NAMES = invert(GPU_WIRE_NAMES)

function lookup(table: Record<string, string>, key: unknown): string | undefined {
  return typeof key === 'string' && Object.hasOwn(table, key) ? table[key] : undefined
}

export function default_upscaler_form(): UpscalerForm {
  return { enabled: true, model: 'balanced', gpu_backend: 'auto', scale: 2, visible_models: [] }
}

function framegen_multiplier(value: unknown): number {
  const n = Number(value)
  return n === 2 || n === 3 ? n : 2
}

export function config_to_form(config: AppConfig | null | undefined): SettingsForm {
  const c: AppConfig = config ?? {}
  const player = c.player ?? {}
  const up = player.upscaler
  const upscaler: UpscalerForm =
    up !== null && up !== undefined && typeof up === 'object'
      ? {
          enabled: Boolean(up.enabled),
          model: lookup(MODEL_IDS, up.model) ?? 'balanced',
          gpu_backend: lookup(GPU_FORM_NAMES, up.gpu_backend) ?? 'auto',
          scale: up.scale ?? 2,
          visible_models: Array.isArray(up.visible_models)
            ? up.visible_models.filter((m): m is string => typeof m === 'string')
            : [],
        }
      : default_upscaler_form()
  return {
    extractor: c.extractor || 'yummy_anime',
    quality: c.quality ?? 2060,
    proxy: c.proxy ?? '',
    headers: Array.isArray(c.headers)
      ? c.headers.map((pair) => ({ name: String(pair?.[0] ?? ''), value: String(pair?.[1] ?? '') }))
      : [],
    timeout: c.timeout ?? 60,
    cache_ttl: c.cache_ttl ?? 43200,
    chunk_size: c.chunk_size ?? 1048576,
    welcome_seen: Boolean(c.welcome_seen),
    anilib_token: c.anilib_token ?? '',
    shikimori_token: c.shikimori_token ?? '',
    shikimori_user: c.shikimori_user ?? '',
    discord: { enabled: Boolean(c.discord?.enabled), app_id: c.discord?.app_id ?? '' },
    media: { enabled: Boolean(c.media?.enabled) },
    notify: { enabled: Boolean(c.notify?.enabled), interval_min: c.notify?.interval_min ?? 240 },
    player: {
      upscaler,
      hardware_decode: Boolean(player.hardware_decode),
      show_native_button: Boolean(player.show_native_button),
      audio_device: player.audio_device ?? '',
      video_sync: player.video_sync ?? true,
      framegen: {
        enabled: Boolean(player.framegen?.enabled),
        engine: 'rife',
        multiplier: framegen_multiplier(player.framegen?.multiplier),
      },
    },
  }
}

function trimmed_or_null(value: unknown): string | null {
  const text = typeof value === 'string' ? value.trim() : value === null || value === undefined ? '' : String(value).trim()
  return text === '' ? null : text
}

function interval_minutes(value: unknown): number {
  const n = value === '' || value === null || value === undefined ? 0 : Number(value)
  if (!n || !Number.isFinite(n)) return 240
  return Math.min(1440, Math.max(5, n))
}

/** The configuration to send for a form. `welcome_seen` is left out: the server keeps its own. */
export function form_to_config(form: SettingsForm): AppConfig {
  const up = form.player?.upscaler ?? default_upscaler_form()
  const scale = Number(up.scale)
  return {
    extractor: form.extractor,
    quality: Number(form.quality),
    proxy: trimmed_or_null(form.proxy),
    headers: (form.headers ?? [])
      .filter((row) => typeof row?.name === 'string' && row.name.trim() !== '')
      .map((row) => [row.name.trim(), row.value ?? ''] as [string, string]),
    timeout: Number(form.timeout),
    cache_ttl: Number(form.cache_ttl),
    anilib_token: trimmed_or_null(form.anilib_token),
    shikimori_token: trimmed_or_null(form.shikimori_token),
    shikimori_user: trimmed_or_null(form.shikimori_user),
    discord: { enabled: Boolean(form.discord?.enabled), app_id: (form.discord?.app_id ?? '').trim() },
    media: { enabled: Boolean(form.media?.enabled) },
    notify: { enabled: Boolean(form.notify?.enabled), interval_min: interval_minutes(form.notify?.interval_min) },
    chunk_size: Number(form.chunk_size),
    player: {
      upscaler: {
        enabled: Boolean(up.enabled),
        model: lookup(MODEL_WIRE_NAMES, up.model) ?? 'Balanced',
        gpu_backend: lookup(GPU_WIRE_NAMES, up.gpu_backend) ?? 'Auto',
        scale: !scale || !Number.isFinite(scale) ? 2 : scale,
        visible_models: Array.isArray(up.visible_models) ? [...up.visible_models] : [],
      },
      hardware_decode: Boolean(form.player?.hardware_decode),
      audio_device: trimmed_or_null(form.player?.audio_device),
      video_sync: form.player?.video_sync ?? true,
      show_native_button: Boolean(form.player?.show_native_button),
      framegen: {
        enabled: Boolean(form.player?.framegen?.enabled),
        engine: 'rife',
        multiplier: framegen_multiplier(form.player?.framegen?.multiplier),
      },
    },
  }
}

/** A deep copy of a form, so edits of the copy never reach the store. */
export function clone_form(form: SettingsForm): SettingsForm {
  return JSON.parse(JSON.stringify(form)) as SettingsForm
}
