// The media the fixture world serves, made by the ffmpeg CLI once per build folder and kept
// under build/e2e/media: HLS renditions in two sizes, direct MP4 files, a WebVTT and an ASS
// track, and posters. A stamp file names the recipe; a changed recipe makes everything again.
import { execFileSync } from 'node:child_process'
import fs from 'node:fs'
import path from 'node:path'

import { E2E_BUILD } from './paths.mjs'

export const MEDIA_DIR = path.join(E2E_BUILD, 'media')

// Length of every episode in seconds, and of one HLS segment. The page counts an episode as
// finished in its last 30 seconds, so an episode must be longer than that for progress to show.
export const EPISODE_SECONDS = 60
export const SEGMENT_SECONDS = 2

// Quality label (what the sites call the height) -> the picture size actually encoded. The
// sizes are small so the run stays quick; they differ so a quality switch can be seen.
export const RENDITIONS = [
  { quality: 480, width: 320, height: 180 },
  { quality: 720, width: 480, height: 270 },
]

export const POSTER_COLOURS = ['#b81c2d', '#1c6fb8', '#2db81c', '#b8a11c', '#7a1cb8', '#1cb8a8']

const RECIPE = 'media-v4'

// Cue texts, checked by the subtitle tests.
export const VTT_LINE = 'Привет из WebVTT'
export const ASS_LINE = 'Привет из ASS'

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] })
}

// A moving test pattern with a tone: distinct frames, so playback and seeking can be seen.
function sources(width, height) {
  return [
    '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=25:duration=${EPISODE_SECONDS}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=44100:duration=${EPISODE_SECONDS}`,
  ]
}

const H264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-crf', '30', '-profile:v', 'baseline', '-pix_fmt', 'yuv420p', '-g', '50', '-keyint_min', '50', '-sc_threshold', '0']
const AAC = ['-c:a', 'aac', '-b:a', '64k', '-ac', '2']

function make_hls(dir, { width, height, quality }) {
  const out = path.join(dir, `hls${quality}`)
  fs.mkdirSync(out, { recursive: true })
  ffmpeg([
    ...sources(width, height), ...H264, ...AAC,
    '-f', 'hls', '-hls_time', String(SEGMENT_SECONDS), '-hls_list_size', '0', '-hls_playlist_type', 'vod',
    '-hls_segment_filename', path.join(out, 'seg%03d.ts'), path.join(out, 'index.m3u8'),
  ])
}

function make_mp4(dir, { width, height, quality }) {
  ffmpeg([...sources(width, height), ...H264, ...AAC, '-movflags', '+faststart', path.join(dir, `video${quality}.mp4`)])
}

function make_poster(dir, index, colour) {
  ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:size=225x320`, '-frames:v', '1', path.join(dir, `poster${index}.jpg`)])
}

function write_tracks(dir) {
  const vtt = `WEBVTT

00:00:00.000 --> 00:00:59.000
${VTT_LINE}
`
  fs.writeFileSync(path.join(dir, 'track.vtt'), vtt)
  const ass = `[Script Info]
ScriptType: v4.00+
PlayResX: 640
PlayResY: 360

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:59.00,Default,,0,0,0,,{\\b1}${ASS_LINE}{\\b0}
`
  fs.writeFileSync(path.join(dir, 'track.ass'), ass)
}

/** Makes the media unless the stamp says they are there already; returns the folder. */
export function ensure_media() {
  const stamp = path.join(MEDIA_DIR, 'stamp')
  if (fs.existsSync(stamp) && fs.readFileSync(stamp, 'utf8') === RECIPE) return MEDIA_DIR
  const work = `${MEDIA_DIR}.tmp-${process.pid}`
  fs.rmSync(work, { recursive: true, force: true })
  fs.mkdirSync(work, { recursive: true })
  for (const rendition of RENDITIONS) {
    make_hls(work, rendition)
    make_mp4(work, rendition)
  }
  POSTER_COLOURS.forEach((colour, i) => make_poster(work, i, colour))
  write_tracks(work)
  fs.writeFileSync(path.join(work, 'stamp'), RECIPE)
  fs.rmSync(MEDIA_DIR, { recursive: true, force: true })
  fs.renameSync(work, MEDIA_DIR)
  return MEDIA_DIR
}

// Run directly (scripts/run-e2e does), it makes the media and says where they are.
if (import.meta.url === `file://${process.argv[1]}`) {
  console.log(ensure_media())
}
