// Makes GeoParquet files for the tests with hyparquet-writer and reads them
// back with hyparquet as the independent oracle.
//   node geoparquet_peer.mjs make SPEC.json OUT.parquet
//     SPEC: { rowGroupSize, kv: [{key, value}], schema?: [...],
//             columns: [{name, type?, nullable?, data}] }
//     a data entry {"hex": "..."} is a byte string; {"int": "..."} a BigInt.
//   node geoparquet_peer.mjs read FILE
//     prints one JSON line per row: every column's value (byte strings as
//     {"hex"}, BigInts as {"int"}) and "_box", the box of the WKB in the
//     "geometry" column ([xmin, ymin, xmax, ymax] or null).
import { readFileSync, writeFileSync } from 'node:fs'

const base = process.env.ORVELLA_NODE_MODULES || '/opt/orvella-node/node_modules'
const writer = await import(base + '/hyparquet-writer/src/index.js')
const hyparquet = await import(base + '/hyparquet/src/index.js')

function revive(v) {
  if (v === null || v === undefined) return null
  if (Array.isArray(v)) return v.map(revive)
  if (typeof v === 'object') {
    if (typeof v.hex === 'string') return new Uint8Array(Buffer.from(v.hex, 'hex'))
    if (typeof v.int === 'string') return BigInt(v.int)
    const out = {}
    for (const k of Object.keys(v)) out[k] = revive(v[k])
    return out
  }
  return v
}

function plain(v) {
  if (v === null || v === undefined) return null
  if (typeof v === 'bigint') return { int: v.toString() }
  if (v instanceof Uint8Array) return { hex: Buffer.from(v).toString('hex') }
  if (Array.isArray(v)) return v.map(plain)
  if (typeof v === 'object') {
    const out = {}
    for (const k of Object.keys(v)) out[k] = plain(v[k])
    return out
  }
  return v
}

// The box of a little- or big-endian 2-D WKB record (points, lines,
// polygons and their collections); null when it holds no coordinate.
function wkbBox(bytes) {
  if (!(bytes instanceof Uint8Array)) return null
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const box = [Infinity, Infinity, -Infinity, -Infinity]
  let pos = 0
  function coord(le) {
    const x = view.getFloat64(pos, le); const y = view.getFloat64(pos + 8, le); pos += 16
    if (!Number.isFinite(x) || !Number.isFinite(y)) return
    box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y)
    box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y)
  }
  function record() {
    const le = view.getUint8(pos) === 1; pos += 1
    const type = view.getUint32(pos, le) % 1000; pos += 4
    if (type === 1) return coord(le)
    const n = view.getUint32(pos, le); pos += 4
    if (type === 2) { for (let i = 0; i < n; i++) coord(le); return }
    if (type === 3) {
      for (let r = 0; r < n; r++) { const m = view.getUint32(pos, le); pos += 4; for (let i = 0; i < m; i++) coord(le) }
      return
    }
    for (let i = 0; i < n; i++) record()
  }
  try { record() } catch { return null }
  return box[0] <= box[2] ? box : null
}

const [mode, a, b] = process.argv.slice(2)
if (mode === 'make') {
  const spec = JSON.parse(readFileSync(a, 'utf8'))
  const columnData = spec.columns.map(c => ({ ...c, data: revive(c.data) }))
  const options = { columnData, rowGroupSize: spec.rowGroupSize ?? 100000, kvMetadata: spec.kv ?? [] }
  if (spec.schema) options.schema = spec.schema
  if (spec.statistics === false) options.statistics = false
  const buf = writer.parquetWriteBuffer(options)
  writeFileSync(b, new Uint8Array(buf))
} else if (mode === 'read') {
  const f = readFileSync(a)
  const file = f.buffer.slice(f.byteOffset, f.byteOffset + f.byteLength)
  const metadata = hyparquet.parquetMetadata(file, { geoparquet: false })
  const rows = await hyparquet.parquetReadObjects({ file, metadata, utf8: false })
  const lines = rows.map(r => JSON.stringify({ ...plain(r), _box: wkbBox(r.geometry) }))
  process.stdout.write(lines.join('\n') + '\n')
} else {
  console.error('usage: make SPEC OUT | read FILE')
  process.exit(2)
}
