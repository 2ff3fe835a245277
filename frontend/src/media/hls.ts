// hls.js from its self-contained build: that build can start its transmuxing worker
// from its own source (a blob: address), so no separate worker file is shipped.
import Hls from 'hls.js/dist/hls.js'

export default Hls
export type HlsInstance = InstanceType<typeof Hls>
