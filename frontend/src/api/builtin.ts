import type { SiteInfo, UpscalerProfileInfo } from './records'

/** Site list used when the server offers none. */
export const BUILTIN_SITES: SiteInfo[] = [
  { name: 'animego', type: 'ssr', dubbers: 'many', note: 'HTML scraping + JSON API' },
  { name: 'anilibria', type: 'api', dubbers: 'many', note: 'Aniliberty REST API; hls 480/720/1080' },
  { name: 'animevost', type: 'api', dubbers: 'once', note: 'mp4 480 / 720' },
  { name: 'sameband', type: 'ssr', dubbers: 'many', note: 'm3u8 playlist' },
  { name: 'yummy_anime', type: 'api', dubbers: 'many', note: 'default source; schedule / catalog API' },
  { name: 'anilib_me', type: 'api', dubbers: 'many', note: 'kodik + animelib players' },
  { name: 'hdrezka', type: 'ssr', dubbers: 'many', note: 'm3u8 / mpd' },
]

export const SITE_NAMES: readonly string[] = BUILTIN_SITES.map((site) => site.name)

/** Upscaler profiles used when the server's list cannot be had. */
export const BUILTIN_PROFILES: UpscalerProfileInfo[] = [
  { id: 'animejanai_hd_v3', label: 'AnimeJaNaiHdV3', kind: 'quality', scale: 2 },
  { id: 'balanced', label: 'Balanced', kind: 'balanced', scale: 2 },
  { id: 'performance', label: 'Performance', kind: 'performance', scale: 2 },
  { id: 'quality', label: 'Quality', kind: 'quality', scale: 2 },
]
