// Rules of dragging the floating player; the component feeds pointer events in.
import type { MiniPos } from '../storage/local'

export const DRAG_THRESHOLD_PX = 5
export const FALLBACK_BOX = { width: 384, height: 216 }

export function clamp_position(pos: MiniPos, box: { width: number; height: number }, viewport: { width: number; height: number }): MiniPos {
  const width = box.width > 0 ? box.width : FALLBACK_BOX.width
  const height = box.height > 0 ? box.height : FALLBACK_BOX.height
  const max_left = Math.max(0, viewport.width - width)
  const max_top = Math.max(0, viewport.height - height)
  return {
    left: Math.min(max_left, Math.max(0, pos.left)),
    top: Math.min(max_top, Math.max(0, pos.top)),
  }
}

export interface DragTracker {
  /** Pointer press: returns nothing; remembers where the press started. */
  press(x: number, y: number, from: MiniPos): void
  /** Pointer move: the new position once the pointer has moved far enough, else null. */
  move(x: number, y: number, box: { width: number; height: number }, viewport: { width: number; height: number }): MiniPos | null
  /** Pointer release: true when a drag happened (its position is to be stored and the next click swallowed). */
  release(): boolean
  readonly dragging: boolean
  readonly pressed: boolean
}

export function create_drag_tracker(): DragTracker {
  let start: { x: number; y: number; from: MiniPos } | null = null
  let dragging = false
  return {
    press(x, y, from) {
      start = { x, y, from }
      dragging = false
    },
    move(x, y, box, viewport) {
      if (!start) return null
      const dx = x - start.x
      const dy = y - start.y
      if (!dragging) {
        if (Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return null
        dragging = true
      }
      return clamp_position({ left: start.from.left + dx, top: start.from.top + dy }, box, viewport)
    },
    release() {
      const dragged = dragging
      start = null
      dragging = false
      return dragged
    },
    get dragging() {
      return dragging
    },
    get pressed() {
      return start !== null
    },
  }
}
