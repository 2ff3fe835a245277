import { afterEach, describe, expect, it } from 'vitest'
import { createApp, nextTick, type App } from 'vue'
import LocalGrid from '../src/components/LocalGrid.vue'
import { filter_items, grid_genres, grid_years, page_buttons, page_count } from '../src/views/logic/local_grid'
import type { SiteHit } from '../src/api/records'

const hit = (id: number, title: string, year: number | null, genres: string[] = []): SiteHit => ({ id: String(id), title, meta: { year, genres } })

describe('paging in the page', () => {
  it.each([
    [1, 2, [1, 2]],
    [5, 9, [1, '…', 3, 4, 5, 6, 7, '…', 9]],
    [1, 9, [1, 2, 3, '…', 9]],
    [4, 9, [1, 2, 3, 4, 5, 6, '…', 9]],
    [1, 1, [1]],
  ])('page %i of %i shows %j', (current, last, buttons) => {
    expect(page_buttons(current, last)).toEqual(buttons)
  })

  it.each([
    [13, 12, 2],
    [100, 12, 9],
    [0, 24, 1],
  ])('%i items by %i make %i pages', (total, size, pages) => {
    expect(page_count(total, size)).toBe(pages)
  })
})

describe('filters of a site list', () => {
  const items = [hit(1, 'Naruto', 2002, ['Action', 'Comedy']), hit(2, 'Bleach', 2004, ['Action']), hit(3, 'Aria', null, ['Slice of life']), hit(4, 'Monster', 2004)]

  it('collects genres in locale order and years newest first', () => {
    expect(grid_genres(items)).toEqual(['Action', 'Comedy', 'Slice of life'])
    expect(grid_years(items)).toEqual([2004, 2002])
  })

  it.each([
    [{ text: 'AR' }, ['Naruto', 'Aria']],
    [{ genre: 'Action' }, ['Naruto', 'Bleach']],
    [{ year: '2004' }, ['Bleach', 'Monster']],
    [{ sort: 'title' as const }, ['Aria', 'Bleach', 'Monster', 'Naruto']],
    [{ sort: 'year' as const }, ['Bleach', 'Monster', 'Naruto', 'Aria']],
  ])('%o keeps %j', (patch, titles) => {
    const result = filter_items(items, { text: '', genre: '', year: '', sort: 'default', ...patch })
    expect(result.map((i) => i.title)).toEqual(titles)
  })
})

describe('the grid', () => {
  let app: App | null = null
  afterEach(() => {
    app?.unmount()
    app = null
    document.body.innerHTML = ''
  })

  async function mount(items: SiteHit[]): Promise<HTMLElement> {
    const root = document.createElement('div')
    document.body.appendChild(root)
    app = createApp(LocalGrid, { items, loading: false, error: '', emptyText: 'empty', open: () => {} })
    app.mount(root)
    await nextTick()
    return root
  }

  it('shows the pager from 13 filtered items and returns to page 1 when a filter changes', async () => {
    const root = await mount(Array.from({ length: 30 }, (_, i) => hit(i, `Title ${i}`, 2000 + (i % 3))))
    const pages = () => [...root.querySelectorAll('[data-testid="grid-page"]')].map((b) => b.textContent?.trim())
    expect(pages()).toEqual(['1', '2'])
    root.querySelector<HTMLButtonElement>('[data-testid="grid-next"]')!.click()
    await nextTick()
    expect(root.querySelector('[aria-current="page"]')?.textContent?.trim()).toBe('2')
    const year = root.querySelector<HTMLSelectElement>('[data-testid="grid-filter-year"]')!
    year.value = '2000'
    year.dispatchEvent(new Event('change'))
    await nextTick()
    await nextTick()
    expect(root.querySelector('[data-testid="grid-count"]')?.textContent).toContain('10 of 30')
    expect(root.querySelector('[data-testid="grid-pager"]')).toBeNull()
    expect(root.querySelectorAll('[data-testid="grid-cell"]')).toHaveLength(10)
  })

  it('tells an empty list from a list that no filter lets through', async () => {
    const root = await mount([])
    expect(root.querySelector('[data-testid="grid-empty"]')?.textContent?.trim()).toBe('empty')
    expect(root.querySelector('[data-testid="grid-filters"]')).toBeNull()
  })
})
