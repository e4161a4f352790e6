// Times a whole decode of a LAZ file by a decoder bundled with @loaders.gl/las.
// usage: node laz_node_decode.mjs <laz-perf|laz-rs> <file.laz>
import fs from 'node:fs';
import path from 'node:path';

const [which, input] = process.argv.slice(2);
const root = (process.env.NODE_PATH || '/opt/orvella-node/node_modules').split(':')[0];
const dist = path.join(root, '@loaders.gl/las/dist');
const bytes = fs.readFileSync(input);
const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const recordLength = dv.getUint16(105, true);
const count = dv.getUint32(107, true);
const t0 = process.hrtime.bigint();
if (which === 'laz-perf') {
  const mod = await import(path.join(dist, 'libs/laz-perf/laz-perf.js'));
  let Module = mod.default();
  if (Module && typeof Module.then === 'function') Module = await Module;
  const laz = new Module.LASZip();
  const buf = Module._malloc(bytes.byteLength);
  Module.HEAPU8.set(bytes, buf);
  laz.open(buf, bytes.byteLength);
  const p = Module._malloc(recordLength);
  for (let i = 0; i < count; i++) laz.getPoint(p);
} else {
  const mod = await import(path.join(dist, 'libs/laz-rs-wasm/laz_rs_wasm.js'));
  mod.initSync({ module: fs.readFileSync(path.join(dist, 'libs/laz-rs-wasm/laz_rs_wasm_bg.wasm')) });
  const d = new mod.WasmLasZipDecompressor(new Uint8Array(bytes));
  const batch = 10000;
  const out = new Uint8Array(batch * recordLength);
  let left = count;
  while (left > 0) {
    const n = Math.min(batch, left);
    d.decompress_many(n === batch ? out : out.subarray(0, n * recordLength));
    left -= n;
  }
}
const s = Number(process.hrtime.bigint() - t0) / 1e9;
console.log(`${which}: ${s.toFixed(3)} s  ${(count / s / 1e6).toFixed(2)} M points/s`);
