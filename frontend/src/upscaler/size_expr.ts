// WIDTH and HEIGHT expressions of hook passes: reverse Polish notation over numbers and
// the sizes of the textures that exist so far ("conv2d_last_tf.w 2 *").

export interface Size {
  w: number
  h: number
}

const TEXTURE_DIMENSION = /^([A-Za-z_][A-Za-z0-9_]*)\.([wh])$/

export function eval_size_expr(expr: string, sizes: ReadonlyMap<string, Size> | Readonly<Record<string, Size>>): number {
  const lookup = (name: string): Size | undefined =>
    sizes instanceof Map ? sizes.get(name) : Object.hasOwn(sizes, name) ? (sizes as Record<string, Size>)[name] : undefined
  const stack: number[] = []
  for (const token of expr.split(/\s+/).filter((t) => t !== '')) {
    if (token === '*' || token === '/' || token === '+' || token === '-') {
      const right = stack.pop() ?? NaN
      const left = stack.pop() ?? NaN
      stack.push(token === '*' ? left * right : token === '/' ? left / right : token === '+' ? left + right : left - right)
      continue
    }
    const dimension = TEXTURE_DIMENSION.exec(token)
    if (dimension) {
      const size = lookup(dimension[1])
      if (!size) throw new Error(`unknown texture ${dimension[1]}`)
      stack.push(dimension[2] === 'w' ? size.w : size.h)
      continue
    }
    stack.push(Number(token))
  }
  const value = Math.round(stack[stack.length - 1] ?? NaN)
  // A malformed expression would otherwise size a render target as NaN.
  if (!Number.isFinite(value)) throw new Error(`bad size expression "${expr}"`)
  return Math.max(1, value)
}
