import { describe, expect, it } from 'vitest'
import { build_query, poster_url, stream_url, subtitle_url } from '../src/api/addresses'

describe('addresses', () => {
  it.each([
    [{ q: '', kind: 'tv', page: 1 }, '?kind=tv&page=1'],
    [{ q: 'ван пис', order: 'ranked' }, '?q=%D0%B2%D0%B0%D0%BD+%D0%BF%D0%B8%D1%81&order=ranked'],
    [{ q: 'a&b=c' }, '?q=a%26b%3Dc'],
    [{ q: '', status: undefined, genre: null }, ''],
    [{ page: 0, limit: 24 }, '?page=0&limit=24'],
  ])('query of %o is %s', (values, text) => {
    expect(build_query(values)).toBe(text)
  })

  it.each([
    [null, ''],
    ['', ''],
    ['https://shiki.example/system/animes/original/missing_original.jpg', ''],
    ['/assets/missing_preview.png', ''],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['/api/img?u=x', '/api/img?u=x'],
    ['https://cdn.example/p.jpg?a=1&b=2', 'http://127.0.0.1:10300/api/img?u=https%3A%2F%2Fcdn.example%2Fp.jpg%3Fa%3D1%26b%3D2'],
  ])('poster %s becomes %s', (address, expected) => {
    expect(poster_url(address)).toBe(expected)
  })

  it('stream and subtitle addresses are on the fixed origin', () => {
    expect(stream_url(42)).toBe('http://127.0.0.1:10300/api/stream/42')
    expect(stream_url('a/b')).toBe('http://127.0.0.1:10300/api/stream/a%2Fb')
    expect(subtitle_url(42, 1)).toBe('http://127.0.0.1:10300/api/stream/42/subs/1')
  })
})
