// The peers of codec_read.sh: `make FILE ROWS` writes a GeoParquet-like file
// (WKB points, x/y doubles, a text column with repeats, nulls) with
// parquet-wasm; `hyparquet FILE` and `parquet-wasm FILE` read every column of
// it and print the rows and seconds.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.ORVELLA_NODE_MODULES || '/opt/orvella-node/node_modules';
const [mode, file, rowsArg] = process.argv.slice(2);
const pw = await import(path.join(root, 'parquet-wasm/node/parquet_wasm.js'));

if (mode === 'make') {
  const arrow = require(path.join(root, 'apache-arrow'));
  const n = Number(rowsArg);
  const wkb = [], xs = [], ys = [], names = [];
  for (let i = 0; i < n; i++) {
    const x = (i % 3600) / 10 - 180, y = ((i * 7) % 1800) / 10 - 90;
    const b = new Uint8Array(21);
    const dv = new DataView(b.buffer);
    b[0] = 1; dv.setUint32(1, 1, true); dv.setFloat64(5, x, true); dv.setFloat64(13, y, true);
    wkb.push(b); xs.push(x); ys.push(y); names.push(i % 10 === 0 ? null : 'place ' + (i % 500));
  }
  const t = arrow.tableFromArrays({ x: Float64Array.from(xs), y: Float64Array.from(ys) });
  const table = new arrow.Table({
    geometry: arrow.vectorFromArray(wkb, new arrow.Binary()),
    x: t.getChild('x'), y: t.getChild('y'),
    name: arrow.vectorFromArray(names, new arrow.Utf8()),
  });
  const props = new pw.WriterPropertiesBuilder().setCompression(pw.Compression.SNAPPY)
    .setMaxRowGroupSize(100000).build();
  fs.writeFileSync(file, pw.writeParquet(pw.Table.fromIPCStream(arrow.tableToIPC(table, 'stream')), props));
} else if (mode === 'hyparquet') {
  const hp = await import(path.join(root, 'hyparquet/src/index.js'));
  const t0 = performance.now();
  const buf = fs.readFileSync(file);
  const ab = buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength);
  let rows = 0;
  await hp.parquetRead({ file: ab, utf8: false, onComplete: (data) => { rows = data.length; } });
  console.log(`rows ${rows} seconds ${((performance.now() - t0) / 1000).toFixed(3)}`);
} else if (mode === 'parquet-wasm') {
  const t0 = performance.now();
  const table = pw.readParquet(new Uint8Array(fs.readFileSync(file)));
  const rows = table.numRows ?? 0;
  table.free?.();
  console.log(`rows ${rows} seconds ${((performance.now() - t0) / 1000).toFixed(3)}`);
}
