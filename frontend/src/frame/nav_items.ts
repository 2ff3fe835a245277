import { Bug, History, Library, Radio, Search, Settings } from 'lucide-vue-next'
import type { Component } from 'vue'
import type { ViewName } from '../store/types'

export interface NavItem {
  key: ViewName
  label: string
  icon: Component
}

export const NAV_ITEMS: readonly NavItem[] = [
  { key: 'search', label: 'nav.home', icon: Search },
  { key: 'ongoing', label: 'nav.ongoing', icon: Radio },
  { key: 'library', label: 'nav.library', icon: Library },
  { key: 'history', label: 'nav.history', icon: History },
  { key: 'settings', label: 'nav.settings', icon: Settings },
  { key: 'debug', label: 'nav.debug', icon: Bug },
]

/** The top bar's title key for a view: the search view reads "Home", the others their own name. */
export function view_title_key(view: ViewName): string {
  return view === 'search' ? 'nav.home' : `nav.${view}`
}

export const APP_VERSION_FALLBACK = '0.2.7'
