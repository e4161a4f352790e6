// GeoParquet files whose geometry column is in one of the native GeoArrow
// encodings (coordinates as separate x and y columns, nested in lists),
// written by arrow-rs (parquet-wasm) from Arrow tables, and read back with
// hyparquet as the independent reader.
//   node geoarrow_peer.mjs make ENCODING OUT.parquet [CRS.json X0 Y0 SCALE]
//     writes 40 rows (nulls and empty lists among them) in row groups of 16,
//     with a "name" text column, coordinates within longitudes and
//     latitudes; CRS.json, when given, is the column's "crs", and every
//     coordinate (x, y) is written as (X0 + SCALE x, Y0 + SCALE y).
//   node geoarrow_peer.mjs read FILE
//     prints one JSON line per row: {"name": ..., "geometry": nested arrays
//     of [x, y] pairs, or null}, as hyparquet decodes them.
import { createRequire } from 'node:module'
import fs from 'node:fs'
import path from 'node:path'

const require = createRequire(import.meta.url)
const root = process.env.ORVELLA_NODE_MODULES || '/opt/orvella-node/node_modules'
const arrow = require(path.join(root, 'apache-arrow'))
const pw = await import(path.join(root, 'parquet-wasm/node/parquet_wasm.js'))
const hyparquet = await import(path.join(root, 'hyparquet/src/index.js'))

// Nesting depth of the coordinate lists of each encoding.
const depth = { point: 0, linestring: 1, multipoint: 1, polygon: 2, multilinestring: 2, multipolygon: 3 }
const typeName = {
  point: 'Point', linestring: 'LineString', multipoint: 'MultiPoint', polygon: 'Polygon',
  multilinestring: 'MultiLineString', multipolygon: 'MultiPolygon',
}

let seed = 4242
let place = { x0: 0, y0: 0, scale: 1 }
const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648 }

// One value of the given depth around (cx, cy): a coordinate at depth 0,
// else a list of values one level down (a closed ring at depth 1 of a
// polygon's rings).
function value(d, cx, cy, ring) {
  if (d === 0) {
    return { x: place.x0 + place.scale * (cx + (rnd() - 0.5) * 2),
      y: place.y0 + place.scale * (cy + (rnd() - 0.5) * 2) }
  }
  const n = d === 1 ? 3 + Math.floor(rnd() * 4) : 1 + Math.floor(rnd() * 3)
  const out = []
  for (let i = 0; i < n; i++) out.push(value(d - 1, cx, cy, ring))
  if (d === 1 && ring) out.push({ ...out[0] })
  return out
}

function make(encoding, file, crsFile) {
  const d = depth[encoding]
  if (d === undefined) throw new Error('unknown encoding ' + encoding)
  const ring = encoding === 'polygon' || encoding === 'multipolygon'
  let type = new arrow.Struct([
    new arrow.Field('x', new arrow.Float64(), false), new arrow.Field('y', new arrow.Float64(), false)])
  for (let i = 0; i < d; i++) type = new arrow.List(new arrow.Field('element', type, false))
  const rows = 40
  const geoms = []
  const names = []
  for (let r = 0; r < rows; r++) {
    const cx = -120 + r * 6
    const cy = -60 + r * 3
    names.push('row ' + r)
    if (r % 9 === 4) { geoms.push(null); continue }
    if (d > 0 && r % 11 === 7) { geoms.push([]); continue }
    geoms.push(value(d, cx, cy, ring))
  }
  const fields = [new arrow.Field('name', new arrow.Utf8(), true), new arrow.Field('geometry', type, true)]
  const schema = new arrow.Schema(fields)
  const vectors = [arrow.vectorFromArray(names, new arrow.Utf8()), arrow.vectorFromArray(geoms, type)]
  const data = arrow.makeData({ type: new arrow.Struct(schema.fields), length: rows, nullCount: 0,
    children: vectors.map(v => v.data[0]) })
  const table = new arrow.Table(schema, new arrow.RecordBatch(schema, data))
  const column = { encoding, geometry_types: [typeName[encoding]] }
  if (crsFile) column.crs = JSON.parse(fs.readFileSync(crsFile, 'utf8'))
  const geo = { version: '1.1.0', primary_column: 'geometry', columns: { geometry: column } }
  const props = new pw.WriterPropertiesBuilder()
    .setMaxRowGroupSize(16)
    .setKeyValueMetadata(new Map([['geo', JSON.stringify(geo)]]))
    .build()
  const bytes = pw.writeParquet(pw.Table.fromIPCStream(arrow.tableToIPC(table, 'stream')), props)
  fs.writeFileSync(file, bytes)
}

// A decoded value as nested [x, y] arrays.
function pairs(v) {
  if (v === null || v === undefined) return null
  if (Array.isArray(v)) return v.map(pairs)
  return [v.x, v.y]
}

async function read(file) {
  const buf = fs.readFileSync(file)
  const ab = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength)
  const rows = await hyparquet.parquetReadObjects({ file: ab })
  for (const row of rows) console.log(JSON.stringify({ name: row.name, geometry: pairs(row.geometry) }))
}

const [mode, a, b, c, x0, y0, scale] = process.argv.slice(2)
if (scale !== undefined) place = { x0: Number(x0), y0: Number(y0), scale: Number(scale) }
if (mode === 'make') make(a, b, c)
else if (mode === 'read') await read(a)
else throw new Error('usage: make ENCODING OUT [CRS] | read FILE')
