// Small texts several views show the same way.
import { RequestError } from '../../api/request'

/** Seconds as h:mm:ss, or m:ss under an hour. */
export function format_clock(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0))
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  const ss = String(s).padStart(2, '0')
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`
}

/** A score with one decimal, or nothing when it is absent or zero. */
export function score_text(score: number | null | undefined): string {
  const n = Number(score)
  return score === null || score === undefined || !Number.isFinite(n) || n === 0 ? '' : n.toFixed(1)
}

export function error_text(error: unknown): string {
  return error instanceof Error ? error.message : String(error)
}

/** The server has no handler for the route yet (501): the control is shown as absent, not as broken. */
export function is_unavailable(error: unknown): boolean {
  return error instanceof RequestError && error.status === 501
}

/** Percentage of a watched time, 0 without a duration. */
export function progress_percent(time: number, duration: number): number {
  if (!(duration > 0) || !Number.isFinite(time)) return 0
  return Math.min(100, (time / duration) * 100)
}

/** Finds the element that scrolls the given one: the frame's main area in practice. */
export function scroll_parent(element: Element | null | undefined): HTMLElement | null {
  const main = element?.closest?.('[data-testid="main-area"]')
  if (main instanceof HTMLElement) return main
  let node = element?.parentElement ?? null
  while (node) {
    const overflow = globalThis.getComputedStyle?.(node).overflowY ?? ''
    if (overflow === 'auto' || overflow === 'scroll') return node
    node = node.parentElement
  }
  return (globalThis.document?.scrollingElement as HTMLElement | null) ?? null
}

/** Offers data as a downloaded file; the temporary address is released after 10 s. */
export function save_file(name: string, type: string, content: string): void {
  const blob = new Blob([content], { type })
  const url = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.rel = 'noopener'
  link.style.display = 'none'
  document.body.appendChild(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), 10_000)
}
