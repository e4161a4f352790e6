// Answers questions about the A5 grid with the a5-js library, one answer line
// per question line of the input file, so a test asks everything in one run.
// usage: node a5_oracle.mjs <modules folder> <questions file> <answers file>
//
//   P lon lat res   -> the cell's hex (lonLatToCell, u64ToHex)
//   B hex           -> hex, centre lon lat (cellToLonLat), vertex count and
//                      the vertices of cellToBoundary
//   C hex res       -> the hexes of cellToChildren, or "error"
//   V hex           -> isValidCell (0/1), isCompactionMarker (0/1) and, for a
//                      valid cell, getResolution
//   R0              -> the hexes of getRes0Cells
//   N res           -> getNumCells
// After the answers: a B answer for every distinct cell the P questions gave,
// in the order first given.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const [modules, questions, answers] = process.argv.slice(2);
const require = createRequire(modules + '/');
const a5 = require(modules + '/a5-js');

const text = fs.readFileSync(questions, 'utf8');
const out = [];
const seen = new Map();
// Twelve decimals: far finer than the 1e-9 degrees the tests ask.
const num = (v) => v.toFixed(12);
function boundaryLine(cell) {
  const c = a5.cellToLonLat(cell);
  const ring = a5.cellToBoundary(cell);
  const parts = [a5.u64ToHex(cell), num(c[0]), num(c[1]), String(ring.length)];
  for (const [x, y] of ring) parts.push(num(x), num(y));
  return parts.join(' ');
}
for (const line of text.split('\n')) {
  if (!line) continue;
  const f = line.split(' ');
  switch (f[0]) {
    case 'P': {
      const cell = a5.lonLatToCell([Number(f[1]), Number(f[2])], Number(f[3]));
      const hex = a5.u64ToHex(cell);
      if (!seen.has(hex)) seen.set(hex, cell);
      out.push(hex);
      break;
    }
    case 'B':
      out.push(boundaryLine(a5.hexToU64(f[1])));
      break;
    case 'C':
      try {
        out.push(a5.cellToChildren(a5.hexToU64(f[1]), Number(f[2])).map(a5.u64ToHex).join(' '));
      } catch {
        out.push('error');
      }
      break;
    case 'V': {
      const v = a5.hexToU64(f[1]);
      const valid = a5.isValidCell(v);
      const parts = [valid ? '1' : '0', a5.isCompactionMarker(v) ? '1' : '0'];
      if (valid) parts.push(String(a5.getResolution(v)));
      out.push(parts.join(' '));
      break;
    }
    case 'R0':
      out.push(a5.getRes0Cells().map(a5.u64ToHex).join(' '));
      break;
    case 'N':
      out.push(String(a5.getNumCells(Number(f[1]))));
      break;
    default:
      out.push('unknown');
  }
}
for (const cell of seen.values()) out.push(boundaryLine(cell));
fs.writeFileSync(answers, out.join('\n') + '\n');
