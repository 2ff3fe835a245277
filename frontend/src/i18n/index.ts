import { ref } from 'vue'
import { en } from './en'
import { ru } from './ru'
import { KEYS, read_lang, write_text, type Lang } from '../storage/local'

export const DICTIONARIES: Record<Lang, Record<string, string>> = { en, ru }

/** Language codes in the order the language switch shows them. */
export const LANGUAGES: readonly Lang[] = ['ru', 'en']

/** The current language; every text shown through `translate` follows it. */
export const language = ref<Lang>(read_lang())

function set_document_lang(code: Lang): void {
  try {
    globalThis.document?.documentElement.setAttribute('lang', code)
  } catch {
    // no document (tests without a DOM)
  }
}

/** Picks the language at start (stored, else the browser's) and writes it to the document. */
export function init_language(browser_lang?: string): Lang {
  language.value = read_lang(browser_lang)
  set_document_lang(language.value)
  return language.value
}

export function set_language(code: string): void {
  if (code !== 'ru' && code !== 'en') return
  write_text(KEYS.lang, code)
  language.value = code
  set_document_lang(code)
}

export type TextParams = Record<string, string | number | null | undefined>

export function fill_placeholders(text: string, params?: TextParams): string {
  if (!params) return text
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const value = params[name]
    return value === undefined || value === null ? whole : String(value)
  })
}

export function translate(key: string, params?: TextParams): string {
  const table = DICTIONARIES[language.value]
  const text = Object.hasOwn(table, key) ? table[key] : Object.hasOwn(en, key) ? en[key] : key
  return fill_placeholders(text, params)
}
