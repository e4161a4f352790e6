// Reads a Parquet file with two independent readers (hyparquet and
// parquet-wasm through Apache Arrow) and prints what they see as one JSON
// document: the footer as hyparquet parses it, and the rows of both readers.
// Integers are printed as decimal texts, byte strings as hex.
// Usage: node write_read_back.mjs FILE [STRIDE]: with a stride, only rows
// 0, STRIDE, 2 STRIDE, ... and the last row are printed (row_count says how
// many rows each reader read).
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'

const require = createRequire(import.meta.url)
const base = process.env.ORVELLA_NODE_MODULES || '/opt/orvella-node/node_modules'
const hyparquet = await import(base + '/hyparquet/src/index.js')
const wasm = require(base + '/parquet-wasm/node/parquet_wasm.js')
const arrow = require(base + '/apache-arrow/Arrow.node.js')

function plain(v) {
  if (v === null || v === undefined) return null
  if (typeof v === 'bigint') return { int: v.toString() }
  if (v instanceof Uint8Array) return { hex: Buffer.from(v).toString('hex') }
  if (typeof v === 'number') return Number.isFinite(v) ? v : { nonfinite: String(v) }
  if (Array.isArray(v)) return v.map(plain)
  if (typeof v === 'object') {
    if (typeof v.toJSON === 'function' && !(v instanceof Date)) v = v.toJSON()
    const out = {}
    for (const k of Object.keys(v)) out[k] = plain(v[k])
    return out
  }
  return v
}

const bytes = readFileSync(process.argv[2])
const stride = Number(process.argv[3] || 1)
const pick = rows => rows.filter((_, i) => i % stride === 0 || i === rows.length - 1)
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength)
// The footer as written (no GeoParquet interpretation), and the rows both
// raw and with hyparquet's own reading of the WKB column as GeoJSON.
const meta = hyparquet.parquetMetadata(buffer, { geoparquet: false })
const hyRows = await hyparquet.parquetReadObjects({ file: buffer, metadata: meta, utf8: false })
const geoRows = await hyparquet.parquetReadObjects({ file: buffer })

const table = arrow.tableFromIPC(wasm.readParquet(new Uint8Array(bytes)).intoIPCStream())
const wasmRows = []
for (let i = 0; i < table.numRows; i++) {
  if (i % stride !== 0 && i !== table.numRows - 1) continue
  const row = {}
  for (const f of table.schema.fields) {
    const v = table.getChild(f.name).get(i)
    row[f.name] = v
  }
  wasmRows.push(row)
}

const out = {
  created_by: meta.created_by ?? null,
  num_rows: plain(meta.num_rows),
  key_value_metadata: (meta.key_value_metadata || []).map(kv => [kv.key, kv.value ?? null]),
  schema: meta.schema.map(e => ({
    name: e.name,
    type: e.type ?? null,
    repetition_type: e.repetition_type ?? null,
    num_children: e.num_children ?? null,
    converted_type: e.converted_type ?? null,
    logical_type: e.logical_type ? e.logical_type.type : null,
  })),
  row_groups: meta.row_groups.map(g => ({
    num_rows: plain(g.num_rows),
    columns: g.columns.map(c => ({
      path: c.meta_data.path_in_schema,
      codec: c.meta_data.codec,
      num_values: plain(c.meta_data.num_values),
      statistics: plain(c.meta_data.statistics ?? null),
    })),
  })),
  arrow_fields: table.schema.fields.map(f => ({ name: f.name, type: String(f.type), nullable: f.nullable })),
  row_count: { hyparquet: hyRows.length, hyparquet_geo: geoRows.length, wasm: table.numRows },
  hyparquet_rows: plain(pick(hyRows)),
  hyparquet_geo_rows: plain(pick(geoRows)),
  wasm_rows: plain(wasmRows),
}
process.stdout.write(JSON.stringify(out))
