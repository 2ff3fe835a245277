// The guided tour's steps and where its card goes beside the highlighted element.
import type { ViewName } from '../../store/types'

export interface TourStep {
  target: string | null
  view: ViewName | null
  optional: boolean
  title: string
  text: string
  button: string
  /** The card may not sit just below the target: what follows it there is what the user looks at next. */
  clear_below?: boolean
}

export const TOUR_STEPS: readonly TourStep[] = [
  { target: null, view: null, optional: false, title: 'tour.helloTitle', text: 'tour.helloText', button: 'tour.helloBtn' },
  { target: 'nav', view: null, optional: true, title: 'tour.navTitle', text: 'tour.navText', button: 'tour.next' },
  { target: 'search', view: 'search', optional: false, title: 'tour.searchTitle', text: 'tour.searchText', button: 'tour.next' },
  { target: 'mode', view: 'search', optional: true, title: 'tour.modeTitle', text: 'tour.modeText', button: 'tour.next' },
  { target: 'extractor', view: 'settings', optional: false, title: 'tour.extractorTitle', text: 'tour.extractorText', button: 'tour.next', clear_below: true },
  { target: 'upscaler', view: 'settings', optional: false, title: 'tour.upscalerTitle', text: 'tour.upscalerText', button: 'tour.next' },
  { target: null, view: null, optional: false, title: 'tour.doneTitle', text: 'tour.doneText', button: 'tour.doneBtn' },
]

/** An optional step whose target has not appeared for this long moves on. */
export const MISSING_TARGET_MS = 900
export const RING_OUTSET = 5
export const CARD_GAP = 14
export const EDGE = 8
export const INITIAL_WINDOW = { width: 1024, height: 768 }
export const INITIAL_CARD = { width: 320, height: 180 }

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

export interface Size {
  width: number
  height: number
}

function clamp(value: number, low: number, high: number): number {
  return Math.max(low, Math.min(value, high))
}

/** Space kept free under a target whose card must leave what follows it in view. */
export const CLEAR_BELOW = 120

/**
 * Top-left corner of the card for a highlight (or none), a window and the card's size. With
 * `clear_below` the card goes beside the target, else to the window's bottom edge, where it
 * leaves the rows under the target in view; the rule for any other target applies when neither
 * fits.
 */
export function card_position(target: Rect | null, win: Size, card: Size, clear_below = false): { left: number; top: number } {
  if (target && clear_below && target.height <= win.height * 0.55) {
    const top = clamp(target.top, EDGE, win.height - card.height - EDGE)
    const right = target.left + target.width + CARD_GAP
    if (right + card.width + EDGE <= win.width) return { left: right, top }
    const left = target.left - CARD_GAP - card.width
    if (left >= EDGE) return { left, top }
    const bottom = win.height - card.height - EDGE
    if (bottom >= target.top + target.height + CLEAR_BELOW) {
      return { left: clamp(target.left + target.width / 2 - card.width / 2, EDGE, win.width - card.width - EDGE), top: bottom }
    }
  }
  if (!target) {
    return {
      left: Math.max(EDGE, (win.width - card.width) / 2),
      top: Math.max(EDGE, (win.height - card.height) / 2),
    }
  }
  if (target.height > win.height * 0.55) {
    const right = target.left + target.width + CARD_GAP
    const left = right + card.width + EDGE <= win.width ? right : target.left - CARD_GAP - card.width
    return { left: Math.max(EDGE, left), top: clamp(target.top, EDGE, win.height - card.height - EDGE) }
  }
  const below = target.top + target.height + CARD_GAP
  const top = below + card.height + EDGE <= win.height ? below : target.top - CARD_GAP - card.height
  const left = clamp(target.left + target.width / 2 - card.width / 2, EDGE, win.width - card.width - EDGE)
  return { left: Math.max(EDGE, left), top: Math.max(EDGE, top) }
}

interface Boxed {
  getBoundingClientRect(): Rect
}

/**
 * The first of the elements that is laid out with a size and not hidden, with its box. An
 * element inside a hidden parent has an empty box; one that is merely scrolled away still counts,
 * since the step scrolls it into view.
 */
export function on_screen_target<E extends Boxed>(elements: Iterable<E>, win: Size): { element: E; box: Rect } | null {
  for (const element of elements) {
    const box = element.getBoundingClientRect()
    if (box.width <= 2 || box.height <= 2) continue
    if (box.left >= win.width || box.left + box.width <= 0) continue
    return { element, box }
  }
  return null
}

/** The target is scrolled into the middle when it sits near the bottom edge or under the top bar. */
export function needs_scroll(rect: Rect, win_height: number): boolean {
  return rect.top + rect.height > win_height - 24 || rect.top < 80
}

export function rect_moved(a: Rect | null, b: Rect): boolean {
  if (!a) return true
  return (
    Math.abs(a.left - b.left) > 0.5 || Math.abs(a.top - b.top) > 0.5 || Math.abs(a.width - b.width) > 0.5 || Math.abs(a.height - b.height) > 0.5
  )
}

/** The ring drawn 5 px outside the target. */
export function ring_rect(target: Rect): Rect {
  return { left: target.left - RING_OUTSET, top: target.top - RING_OUTSET, width: target.width + 2 * RING_OUTSET, height: target.height + 2 * RING_OUTSET }
}
