// What the page does before it mounts its root: pick the root and shut the browser's
// developer shortcuts and context menu.

/** The mini window is the page with a "pip" parameter in its query, whatever its value. */
export function is_mini_window(search: string): boolean {
  return new URLSearchParams(search).has('pip')
}

export function is_devtools_key(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): boolean {
  if (event.key === 'F12') return true
  if ((event.ctrlKey || event.metaKey) && event.shiftKey) {
    const letter = event.key.toLowerCase()
    return letter === 'i' || letter === 'j' || letter === 'c'
  }
  return false
}

export function install_guards(target: Window = window): void {
  target.addEventListener('contextmenu', (event) => event.preventDefault())
  target.addEventListener(
    'keydown',
    (event) => {
      if (!is_devtools_key(event)) return
      event.preventDefault()
      event.stopPropagation()
    },
    { capture: true },
  )
}
