// Loading and saving the server's configuration through the settings form.
import { api } from '../api/routes'
import { refresh_discord_browse } from '../bridges/discord'
import { app_store } from './app_store'
import { clone_form, config_to_form, default_upscaler_form, form_to_config } from './settings_map'
import type { SettingsForm, UpscalerForm } from './types'
import { reset_for_source_change } from './views'

/** A save before the first successful load would send the form's defaults and erase tokens and other keys. */
export const NOT_LOADED_MESSAGE = 'settings are not loaded yet'

export function apply_form(form: SettingsForm): void {
  app_store.settings = form
  app_store.settingsLoaded = true
  app_store.currentSource = form.extractor
  app_store.quality = form.quality
  const upscaler = form.player?.upscaler
  app_store.upscalerEnabled = Boolean(upscaler?.enabled)
  app_store.upscalerModel = upscaler?.model ?? ''
  app_store.upscalerVisible = upscaler?.visible_models ? [...upscaler.visible_models] : []
}

export async function load_settings(): Promise<void> {
  try {
    const config = await api.settings()
    apply_form(config_to_form(config))
    refresh_discord_browse()
  } catch (error) {
    console.warn('[store] loadSettings failed:', error)
  }
}

export async function save_settings(form: SettingsForm): Promise<void> {
  if (!app_store.settingsLoaded) throw new Error(NOT_LOADED_MESSAGE)
  const site_changed = form.extractor !== app_store.currentSource
  await api.save_settings(form_to_config(form))
  const config = await api.settings()
  apply_form(config_to_form(config))
  if (site_changed) void reset_for_source_change()
}

export function choose_source(name: string): Promise<void> {
  const form = clone_form(app_store.settings)
  form.extractor = name
  return save_settings(form)
}

export function choose_quality(height: number | string): Promise<void> {
  const form = clone_form(app_store.settings)
  form.quality = Number(height)
  return save_settings(form)
}

export function choose_upscaler_options(patch: Partial<UpscalerForm>): Promise<void> {
  const form = clone_form(app_store.settings)
  form.player.upscaler = { ...(form.player.upscaler ?? default_upscaler_form()), ...patch }
  return save_settings(form)
}
