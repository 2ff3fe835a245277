import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { en } from '../src/i18n/en'
import { ru } from '../src/i18n/ru'
import { init_language, language, set_language, translate } from '../src/i18n'

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort()

beforeEach(() => localStorage.clear())
afterEach(() => set_language('en'))

describe('dictionaries', () => {
  it('hold the same 380 keys, each with a text', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ru).sort())
    expect(Object.keys(en)).toHaveLength(380)
    for (const [key, text] of [...Object.entries(en), ...Object.entries(ru)]) {
      expect(text.trim(), key).not.toBe('')
    }
  })

  it('use the same placeholders in both languages for every key', () => {
    for (const key of Object.keys(en)) {
      expect(placeholders(ru[key]), key).toEqual(placeholders(en[key]))
    }
  })

  it.each([
    ['match.unsure', 'Not sure which {source} title this is - pick the right one.', 'Не удалось уверенно определить тайтл на {source} - выберите подходящий.'],
    ['match.empty', '{source}: «{title}» has no episodes.', '{source}: у «{title}» нет серий.'],
    ['player.nextIn', 'Next episode in {n} s —', 'Следующая серия начнётся через {n} с —'],
    ['notify.aired', '{from} → {to} episodes aired', 'Серий вышло: {from} → {to}'],
    ['library.imported', 'Imported: {added} new, {updated} updated, {skipped} unchanged, {invalid} skipped.', 'Импортировано: новых {added}, обновлено {updated}, без изменений {skipped}, пропущено {invalid}.'],
    ['sync.pushed', 'Sent: +{added} new, {updated} updated, {skipped} same, {failed} failed', 'Отправлено: +{added} новых, {updated} обновлено, {skipped} совпало, {failed} ошибок'],
    ['settings.updateFailed', 'Update failed: {error}', 'Не удалось обновить: {error}'],
    ['nav.home', 'Home', 'Главная'],
    ['nav.ongoing', 'Ongoing', 'Онгоинги'],
    ['downloads.nothing', 'No episodes to download.', 'Нет серий для скачивания.'],
    ['pip.playingIn', 'Playing in the mini window', 'Играет в мини-окне'],
  ])('%s reads as the system says', (key, english, russian) => {
    expect(en[key]).toBe(english)
    expect(ru[key]).toBe(russian)
  })
})

describe('translate', () => {
  it.each([
    ['en', 'player.nextIn', { n: 5 }, 'Next episode in 5 s —'],
    ['ru', 'player.nextIn', { n: 5 }, 'Следующая серия начнётся через 5 с —'],
    ['en', 'player.nextIn', {}, 'Next episode in {n} s —'],
    ['en', 'notify.aired', { from: 3, to: 5 }, '3 → 5 episodes aired'],
    ['en', 'match.empty', { source: 'hdrezka', title: 'X' }, 'hdrezka: «X» has no episodes.'],
    ['en', 'no.such.key', { n: 1 }, 'no.such.key'],
    ['ru', 'constructor', undefined, 'constructor'],
    ['en', 'catalog.page', { n: 0 }, 'Page 0'],
  ] as const)('in %s, %s with %o gives %s', (lang, key, params, text) => {
    set_language(lang)
    expect(translate(key, params as Record<string, number>)).toBe(text)
  })

  it('falls back to the English text when the current table lacks the key', () => {
    set_language('ru')
    const saved = ru['nav.debug']
    delete ru['nav.debug']
    try {
      expect(translate('nav.debug')).toBe('Debug')
    } finally {
      ru['nav.debug'] = saved
    }
  })
})

describe('language choice', () => {
  it.each([
    [null, 'ru-RU', 'ru'],
    [null, 'RU', 'ru'],
    [null, 'en-US', 'en'],
    [null, 'uk-UA', 'en'],
    ['de', 'ru', 'ru'],
    ['de', 'de-DE', 'en'],
    ['en', 'ru-RU', 'en'],
    ['ru', 'en-GB', 'ru'],
  ])('stored %s with browser %s starts in %s', (stored, browser, expected) => {
    if (stored !== null) localStorage.setItem('korvel.lang', stored)
    expect(init_language(browser)).toBe(expected)
    expect(document.documentElement.getAttribute('lang')).toBe(expected)
  })

  it('set_language stores a known code and ignores others', () => {
    set_language('ru')
    expect(language.value).toBe('ru')
    expect(localStorage.getItem('korvel.lang')).toBe('ru')
    expect(document.documentElement.getAttribute('lang')).toBe('ru')
    set_language('de')
    expect(language.value).toBe('ru')
    expect(localStorage.getItem('korvel.lang')).toBe('ru')
  })
})
