// Reads Parquet files with hyparquet and with arrow-rs (parquet-wasm) and
// prints one JSON object keyed by file name (its last path part) holding,
// for each reader and per top-level column, each row's value as JSON: numbers, 64-bit
// integers as decimal strings, booleans, byte arrays and text as "x:" + hex,
// lists as arrays, null for a missing value. A reader that cannot read the
// file (hyparquet without an optional codec) gives null.
// Usage: node read_oracle.mjs FILE...
// (One run for many files: starting node and its WebAssembly costs far more
// than reading a small file.)
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.ORVELLA_NODE_MODULES || '/opt/orvella-node/node_modules';
const arrow = require(path.join(root, 'apache-arrow'));
const pw = await import(path.join(root, 'parquet-wasm/node/parquet_wasm.js'));
const hp = await import(path.join(root, 'hyparquet/src/index.js'));


const hex = (u8) => 'x:' + Buffer.from(u8.buffer, u8.byteOffset, u8.byteLength).toString('hex');
function canon(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === 'bigint') return v.toString();
  if (typeof v === 'string') return hex(new TextEncoder().encode(v));
  if (v instanceof Uint8Array) return hex(v);
  if (typeof v === 'number' || typeof v === 'boolean') return v;
  if (Array.isArray(v)) return v.map(canon);
  if (ArrayBuffer.isView(v)) return Array.from(v, canon);
  if (typeof v[Symbol.iterator] === 'function') return Array.from(v, canon);
  return String(v);
}

async function viaHyparquet(bytes) {
  try {
    const ab = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const rows = await hp.parquetReadObjects({ file: ab, utf8: false });
    const out = {};
    for (const row of rows) {
      for (const [k, v] of Object.entries(row)) (out[k] ??= []).push(canon(v));
    }
    return out;
  } catch (e) {
    return null;
  }
}

function viaArrow(bytes) {
  const t = arrow.tableFromIPC(pw.readParquet(new Uint8Array(bytes)).intoIPCStream());
  const out = {};
  for (const f of t.schema.fields) {
    const col = t.getChild(f.name);
    const vals = [];
    for (let i = 0; i < t.numRows; i++) vals.push(canon(col.get(i)));
    out[f.name] = vals;
  }
  return out;
}

const all = {};
for (const file of process.argv.slice(2)) {
  const bytes = fs.readFileSync(file);
  all[path.basename(file)] = { hyparquet: await viaHyparquet(bytes), arrow: viaArrow(bytes) };
}
console.log(JSON.stringify(all));
