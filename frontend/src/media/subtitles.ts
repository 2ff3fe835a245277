// Subtitle choice and placement. The chosen track is loaded hidden and the player draws
// its active cues itself, each at the bottom or the top of the picture.
import type { SubtitleView } from '../api/records'

export const SUBS_OFF = 'off'

/** The stored label's track, else the first; none when the video has none or "off" is stored. */
export function choose_track(subs: readonly SubtitleView[] | null | undefined, stored: string): SubtitleView | null {
  if (!subs || subs.length === 0 || stored === SUBS_OFF) return null
  return subs.find((s) => s.label === stored) ?? subs[0]
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', nbsp: '\u00a0', lrm: '\u200e', rlm: '\u200f' }

/** A cue's text without its markup tags, with WebVTT's escapes read, trimmed. */
export function cue_text(raw: string): string {
  return raw
    .replace(/<[^>]*>/g, '')
    .replace(/&(amp|lt|gt|nbsp|lrm|rlm);/g, (_, name: string) => ENTITIES[name])
    .trim()
}

export type CuePosition = 'bottom' | 'top'

export interface CueLike {
  text: string
}

export interface PlacedLines {
  bottom: string
  top: string
}

/**
 * Keeps the position each cue got when it first became active. A new cue goes to the
 * bottom while no active cue is there, else to the top.
 */
export class CuePlacer<C extends object = CueLike & object> {
  private positions = new WeakMap<C, CuePosition>()

  place(active: readonly C[], text_of: (cue: C) => string = (cue) => (cue as unknown as CueLike).text): PlacedLines {
    let bottom_taken = active.some((cue) => this.positions.get(cue) === 'bottom')
    const bottom: string[] = []
    const top: string[] = []
    for (const cue of active) {
      let position = this.positions.get(cue)
      if (!position) {
        position = bottom_taken ? 'top' : 'bottom'
        if (position === 'bottom') bottom_taken = true
        this.positions.set(cue, position)
      }
      const text = cue_text(text_of(cue))
      if (text === '') continue
      ;(position === 'bottom' ? bottom : top).push(text)
    }
    return { bottom: bottom.join('\n'), top: top.join('\n') }
  }

  reset(): void {
    this.positions = new WeakMap()
  }
}
