// The web player's controls: keys, wheel and volume, the menu and the episode picker,
// and the bars that hide in the fullscreen player.
import { reactive, watch } from 'vue'
import { app_store } from '../store/app_store'
import { go_back } from '../store/navigation'
import { set_volume } from '../store/player_prefs'
import { set_fullscreen, toggle_fullscreen } from '../frame/fullscreen'
import { toggle_sidebar } from '../frame/theme'
import { controls_may_hide, CONTROLS_HIDE_MS, VOLUME_OVERLAY_MS } from './controls'
import { percent } from './format'
import { player_hooks } from './player_hooks'
import { escape_step, key_action, player_takes_key, type FocusInfo } from './player_keys'
import { MuteMemory, stepped_volume, wheel_step } from './volume'
import type { WebPlayerModel } from './web_player'

export type MenuPage = 'main' | 'quality' | 'dub' | 'subs' | 'speed' | 'upscaler' | 'source' | 'fit' | 'debug' | 'autoplay' | 'cast'

function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

function focus_of(element: Element | null | undefined): FocusInfo | null {
  if (!element) return null
  return { tag: element.tagName, type: (element as HTMLInputElement).type ?? null }
}

export function create_player_ui(core: WebPlayerModel, mini: () => boolean, video: () => HTMLVideoElement | null) {
  const ui = reactive({
    menu_open: false,
    menu_page: 'main' as MenuPage,
    menu_error: '',
    picker_open: false,
    picker_filter: '',
    controls_shown: true,
    /** The volume's percentage while its overlay shows (the view draws the speaker icon beside it). */
    volume_overlay: '',
  })
  const mute = new MuteMemory()
  let menu_opened_before = false
  let hide_timer: ReturnType<typeof setTimeout> | null = null
  let overlay_timer: ReturnType<typeof setTimeout> | null = null

  // Bars that hide

  function may_hide(): boolean {
    return controls_may_hide({
      fullscreen: app_store.fullscreen,
      playing: app_store.playing,
      menu_open: ui.menu_open,
      picker_open: ui.picker_open,
    })
  }

  function schedule_hide(): void {
    if (hide_timer !== null) clearTimeout(hide_timer)
    hide_timer = null
    if (!may_hide()) return
    hide_timer = setTimeout(() => {
      hide_timer = null
      if (may_hide()) ui.controls_shown = false
    }, CONTROLS_HIDE_MS)
  }

  /** Mouse movement, keys and the wheel show the bars and restart the quiet spell. */
  function show_controls(): void {
    ui.controls_shown = true
    schedule_hide()
  }

  watch(
    () => may_hide(),
    (hideable) => {
      if (!hideable) ui.controls_shown = true
      schedule_hide()
    },
  )

  // Volume

  watch(
    () => app_store.volume,
    (volume) => {
      if (mini()) return
      ui.volume_overlay = percent(volume)
      if (overlay_timer !== null) clearTimeout(overlay_timer)
      overlay_timer = setTimeout(() => {
        overlay_timer = null
        ui.volume_overlay = ''
      }, VOLUME_OVERLAY_MS)
    },
  )

  function change_volume(step: number): void {
    set_volume(stepped_volume(app_store.volume, step))
  }

  function toggle_mute(): void {
    set_volume(mute.toggle(app_store.volume))
  }

  function on_wheel(event: WheelEvent): void {
    show_controls()
    const step = wheel_step(event.deltaY, event.deltaMode)
    event.preventDefault()
    if (step !== 0) change_volume(step)
  }

  // Menu and picker

  function open_menu(page: MenuPage = 'main'): void {
    ui.picker_open = false
    ui.menu_open = true
    ui.menu_page = page
    if (!menu_opened_before) {
      menu_opened_before = true
      player_hooks.menu_first_open()
    }
  }

  function close_menu(): void {
    ui.menu_open = false
    ui.menu_page = 'main'
  }

  function toggle_menu(): void {
    if (ui.menu_open) close_menu()
    else open_menu()
  }

  function open_picker(): void {
    ui.menu_open = false
    ui.picker_filter = ''
    ui.picker_open = true
  }

  function close_picker(): void {
    ui.picker_open = false
  }

  /** Runs a menu action; its failure is shown at the bottom of the menu. */
  async function menu_action(action: () => Promise<unknown> | unknown): Promise<void> {
    ui.menu_error = ''
    try {
      await action()
    } catch (error) {
      ui.menu_error = error_text(error)
    }
  }

  // Navigation out of the player

  function back(): void {
    video()?.pause()
    go_back()
  }

  // Keys

  function on_key(event: KeyboardEvent): void {
    const doc = globalThis.document
    if (!player_takes_key(event, focus_of(doc?.activeElement))) return
    const floating = mini()
    if (!floating) show_controls()
    const action = key_action(event.code, event.shiftKey, floating)
    if (!action) return
    event.preventDefault()
    const focused = doc?.activeElement as HTMLElement | null
    if (focused && (focused.tagName === 'BUTTON' || (focused.tagName === 'INPUT' && (focused as HTMLInputElement).type === 'range'))) {
      focused.blur()
    }
    switch (action.kind) {
      case 'toggle-play':
        core.toggle_play()
        break
      case 'seek':
        core.seek_by(action.delta)
        break
      case 'volume':
        change_volume(action.delta)
        break
      case 'fullscreen':
        void toggle_fullscreen()
        break
      case 'mute':
        toggle_mute()
        break
      case 'sidebar':
        toggle_sidebar()
        break
      case 'escape': {
        const step = escape_step({ picker_open: ui.picker_open, menu_open: ui.menu_open, fullscreen: app_store.fullscreen })
        if (step === 'close-picker') close_picker()
        else if (step === 'close-menu') close_menu()
        else if (step === 'leave-fullscreen') void set_fullscreen(false)
        else back()
        break
      }
    }
  }

  function destroy(): void {
    if (hide_timer !== null) clearTimeout(hide_timer)
    if (overlay_timer !== null) clearTimeout(overlay_timer)
    hide_timer = null
    overlay_timer = null
  }

  return {
    ui,
    show_controls,
    change_volume,
    toggle_mute,
    on_wheel,
    open_menu,
    close_menu,
    toggle_menu,
    open_picker,
    close_picker,
    menu_action,
    back,
    on_key,
    destroy,
  }
}

export type PlayerUi = ReturnType<typeof create_player_ui>
