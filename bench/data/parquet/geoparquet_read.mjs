// The peer side of geoparquet_read.sh.
//   node geoparquet_read.mjs make OUT ROWS   writes a GeoParquet file of ROWS rows
//     (WKB points and small polygons, a bbox covering struct, a text, an
//     integer and a double column) in row groups of 100,000 rows;
//   node geoparquet_read.mjs read FILE       reads every row with hyparquet's
//     parquetReadObjects (WKB left as bytes) and prints "rows N" and "read_s X".
import { readFileSync, writeFileSync } from 'node:fs'

const base = process.env.ORVELLA_NODE_MODULES || '/opt/orvella-node/node_modules'
const [mode, file, count] = process.argv.slice(2)

function point(x, y) {
  const b = new DataView(new ArrayBuffer(21))
  b.setUint8(0, 1); b.setUint32(1, 1, true); b.setFloat64(5, x, true); b.setFloat64(13, y, true)
  return new Uint8Array(b.buffer)
}
function square(x, y, d) {
  const ring = [[x, y], [x + d, y], [x + d, y + d], [x, y + d], [x, y]]
  const b = new DataView(new ArrayBuffer(13 + ring.length * 16))
  b.setUint8(0, 1); b.setUint32(1, 3, true); b.setUint32(5, 1, true); b.setUint32(9, ring.length, true)
  ring.forEach(([px, py], i) => { b.setFloat64(13 + i * 16, px, true); b.setFloat64(21 + i * 16, py, true) })
  return new Uint8Array(b.buffer)
}

if (mode === 'make') {
  const writer = await import(base + '/hyparquet-writer/src/index.js')
  const n = Number(count)
  const geometry = new Array(n), bbox = new Array(n), name = new Array(n), num = new Array(n), val = new Array(n)
  for (let i = 0; i < n; i++) {
    const x = -180 + 360 * ((i * 0.6180339887) % 1), y = -80 + 160 * ((i * 0.7548776662) % 1)
    const poly = i % 4 === 0
    geometry[i] = poly ? square(x, y, 0.01) : point(x, y)
    bbox[i] = { xmin: x, ymin: y, xmax: poly ? x + 0.01 : x, ymax: poly ? y + 0.01 : y }
    name[i] = 'feature ' + i
    num[i] = i
    val[i] = i * 0.25
  }
  const geo = {
    version: '1.1.0', primary_column: 'geometry',
    columns: { geometry: { encoding: 'WKB', geometry_types: ['Point', 'Polygon'],
      covering: { bbox: { xmin: ['bbox', 'xmin'], ymin: ['bbox', 'ymin'], xmax: ['bbox', 'xmax'], ymax: ['bbox', 'ymax'] } } } },
  }
  const schema = [
    { name: 'root', num_children: 5 },
    { name: 'geometry', type: 'BYTE_ARRAY', repetition_type: 'OPTIONAL' },
    { name: 'bbox', repetition_type: 'OPTIONAL', num_children: 4 },
    ...['xmin', 'ymin', 'xmax', 'ymax'].map(k => ({ name: k, type: 'DOUBLE', repetition_type: 'OPTIONAL' })),
    { name: 'name', type: 'BYTE_ARRAY', converted_type: 'UTF8', repetition_type: 'OPTIONAL' },
    { name: 'num', type: 'INT32', repetition_type: 'OPTIONAL' },
    { name: 'val', type: 'DOUBLE', repetition_type: 'OPTIONAL' },
  ]
  const buf = writer.parquetWriteBuffer({
    schema, rowGroupSize: 100000, kvMetadata: [{ key: 'geo', value: JSON.stringify(geo) }],
    columnData: [{ name: 'geometry', data: geometry }, { name: 'bbox', data: bbox }, { name: 'name', data: name },
      { name: 'num', data: num }, { name: 'val', data: val }],
  })
  writeFileSync(file, new Uint8Array(buf))
} else {
  const hyparquet = await import(base + '/hyparquet/src/index.js')
  const t0 = performance.now()
  const f = readFileSync(file)
  const ab = f.buffer.slice(f.byteOffset, f.byteOffset + f.byteLength)
  const metadata = hyparquet.parquetMetadata(ab, { geoparquet: false })
  const rows = await hyparquet.parquetReadObjects({ file: ab, metadata, utf8: true })
  const t1 = performance.now()
  console.log(`rows ${rows.length}\nread_s ${((t1 - t0) / 1000).toFixed(4)}`)
}
