import { describe, expect, it } from 'vitest'
import { parse_hook_passes } from '../src/upscaler/hook_parser'
import { image_from_rgba8, reference_frame, sample_linear, to_half } from '../src/upscaler/reference'
import { EDGE_X2, INVERT, PING_PONG } from './fixtures/hook_shaders'

const pixel = (data: ArrayLike<number>, w: number, x: number, y: number) => Array.from({ length: 4 }, (_, c) => data[(y * w + x) * 4 + c])

describe('half floats', () => {
  it.each([
    [0.2, 0.199951171875],
    [-0.2, -0.199951171875],
    [1, 1],
    [2049, 2048],
    [70000, Infinity],
    [1e-8, 0],
  ])('%s is stored as %s', (value, stored) => {
    expect(to_half(value)).toBe(stored)
  })
})

describe('linear sampling', () => {
  // one row: black, white
  const row = image_from_rgba8(2, 1, [0, 0, 0, 255, 255, 255, 255, 255])

  it.each([
    [0.25, 0],
    [0.5, 0.5],
    [0.625, 0.75],
    [0.75, 1],
    [-3, 0],
    [4, 1],
  ])('at u = %s gives %s (edges clamped)', (u, value) => {
    expect(sample_linear(row, [u, 0.5])[0]).toBeCloseTo(value, 6)
  })
})

describe('reference frame', () => {
  const A = [51, 102, 153, 255]
  const B = [153, 102, 51, 255]

  it('inverts each pixel in one pass, rows from the top', () => {
    const source = image_from_rgba8(1, 2, [...A, ...B])
    const frame = reference_frame(parse_hook_passes(INVERT.text), INVERT.hooks, source)
    expect(frame.canvas).toMatchObject({ w: 1, h: 2 })
    expect(pixel(frame.canvas.data, 1, 0, 0)).toEqual([204, 153, 102, 255])
    expect(pixel(frame.canvas.data, 1, 0, 1)).toEqual([102, 153, 204, 255])
  })

  it('keeps negative intermediate values, then doubles the picture', () => {
    const source = image_from_rgba8(2, 1, [...A, ...B])
    const frame = reference_frame(parse_hook_passes(EDGE_X2.text), EDGE_X2.hooks, source)
    expect(frame.canvas).toMatchObject({ w: 4, h: 2 })
    // diff = (B - A) / 2 = (0.2, 0, -0.2) everywhere; MAIN = bilinear source + 2 diff.
    // Outer pixels sample A or B alone; inner ones mix 3:1.
    const expected = [
      [0.6, 0.4, 0.2],
      [0.7, 0.4, 0.1],
      [0.9, 0.4, -0.1],
      [1.0, 0.4, -0.2],
    ].map((rgb) => [...rgb.map((v) => Math.round(Math.min(1, Math.max(0, v)) * 255)), 255])
    for (let y = 0; y < 2; y++) {
      for (let x = 0; x < 4; x++) {
        const got = pixel(frame.canvas.data, 4, x, y)
        got.forEach((v, c) => expect(Math.abs(v - expected[x][c]), `pixel ${x},${y} channel ${c}`).toBeLessThanOrEqual(1))
      }
    }
    // with an 8-bit target the negative blue difference would be lost: 0.6 + 0 = 153
    expect(pixel(frame.canvas.data, 4, 0, 0)[2]).toBeLessThan(60)
  })

  it('alternates slots without reading a target while writing it', () => {
    const source = image_from_rgba8(1, 1, [40, 200, 100, 255])
    const frame = reference_frame(parse_hook_passes(PING_PONG.text), PING_PONG.hooks, source)
    // red + 0.25, then red and blue swapped, then green halved
    expect(pixel(frame.canvas.data, 1, 0, 0)).toEqual([100, 100, Math.round((40 / 255 + 0.25) * 255), 255])
  })

  it('needs one function per pass', () => {
    expect(() => reference_frame(parse_hook_passes(EDGE_X2.text), INVERT.hooks, image_from_rgba8(1, 1, A))).toThrow('one hook function per pass')
  })
})
