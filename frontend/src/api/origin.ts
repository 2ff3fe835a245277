// The page always talks to the local server on the loopback origin, whatever
// address it was loaded from (the mini window and the main window alike).
export const SERVER_ORIGIN = 'http://127.0.0.1:10300'

// Public skip-times service, queried by the page directly. The page's content
// security policy in index.html lists the same origin under connect-src.
export const SKIP_TIMES_ORIGIN = 'https://api.aniskip.com'
