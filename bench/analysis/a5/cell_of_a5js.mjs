// The a5-js side of cell_of_vs_a5js.sh: lonLatToCell of every point of a file
// of little-endian (lon, lat) doubles, and the count of distinct cells; with
// "outlines", also cellToBoundary of each distinct cell.
// usage: node cell_of_a5js.mjs <modules folder> FILE RES [outlines]
import fs from 'node:fs';
import { createRequire } from 'node:module';

const [modules, file, resText, extra] = process.argv.slice(2);
const require = createRequire(modules + '/');
const a5 = require(modules + '/a5-js');
const bytes = fs.readFileSync(file);
const xy = new Float64Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.byteLength / 8));
const res = Number(resText);
const start = process.hrtime.bigint();
const ids = new BigUint64Array(xy.length / 2);
for (let i = 0; i + 1 < xy.length; i += 2) ids[i / 2] = a5.lonLatToCell([xy[i], xy[i + 1]], res);
const cellsS = Number(process.hrtime.bigint() - start) / 1e9;
ids.sort();
const cells = [];
for (let i = 0; i < ids.length; i++) if (i === 0 || ids[i] !== ids[i - 1]) cells.push(ids[i]);
const allS = Number(process.hrtime.bigint() - start) / 1e9;
console.log(`${ids.length} points, ${cells.length} cells`);
console.log(`cells ${cellsS.toFixed(3)} s, with the distinct count ${allS.toFixed(3)} s`);
if (extra === 'outlines') {
  const begin = process.hrtime.bigint();
  let vertices = 0;
  for (const c of cells) vertices += a5.cellToBoundary(c).length;
  console.log(`${vertices} outline vertices`);
  console.log(`outlines ${(Number(process.hrtime.bigint() - begin) / 1e9).toFixed(3)} s`);
}
