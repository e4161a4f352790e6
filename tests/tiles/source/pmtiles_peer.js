// Reads a PMTiles archive with the npm `pmtiles` reader and prints what it
// finds as one JSON document: the header, the metadata and, for every tile
// position of the header's zoom range (or the positions given), the tile's
// bytes in hex (null when the reader has no tile there). A position "none"
// asks for no tile at all (the header and metadata only).
//   node pmtiles_peer.js ARCHIVE [z/x/y ...]
// Required as a module it gives its file source and decompression.
"use strict";
const fs = require("fs");
const zlib = require("zlib");
const { execFileSync } = require("child_process");
const { PMTiles, SharedPromiseCache } = require(process.env.PMTILES_JS || "/opt/orvella-node/node_modules/pmtiles/dist/cjs/index.cjs");

class FdSource {
  constructor(path) { this.path = path; this.fd = fs.openSync(path, "r"); }
  getKey() { return this.path; }
  async getBytes(offset, length) {
    const buf = Buffer.alloc(length);
    const n = fs.readSync(this.fd, buf, 0, length, offset);
    return { data: buf.buffer.slice(buf.byteOffset, buf.byteOffset + n) };
  }
}

async function decompress(buf, compression) {
  const b = Buffer.from(buf);
  let out;
  if (compression === 0 || compression === 1) out = b;
  else if (compression === 2) out = zlib.gunzipSync(b);
  else if (compression === 3) out = zlib.brotliDecompressSync(b);
  else if (compression === 4) out = execFileSync("zstd", ["-d", "-c", "-q"], { input: b });
  else throw new Error("compression " + compression);
  return out.buffer.slice(out.byteOffset, out.byteOffset + out.length);
}

async function main() {
  const [archive, ...wanted] = process.argv.slice(2);
  const p = new PMTiles(new FdSource(archive), new SharedPromiseCache(100, true, decompress), decompress);
  const h = await p.getHeader();
  let metadata = null;
  try { metadata = await p.getMetadata(); } catch (e) { metadata = null; }
  const positions = [];
  if (wanted.length) {
    for (const w of wanted) if (w !== "none") positions.push(w.split("/").map(Number));
  } else {
    for (let z = h.minZoom; z <= h.maxZoom; z++)
      for (let x = 0; x < 1 << z; x++)
        for (let y = 0; y < 1 << z; y++) positions.push([z, x, y]);
  }
  const tiles = {};
  for (const [z, x, y] of positions) {
    const t = await p.getZxy(z, x, y);
    tiles[`${z}/${x}/${y}`] = t ? Buffer.from(t.data).toString("hex") : null;
  }
  const header = {
    specVersion: h.specVersion, minZoom: h.minZoom, maxZoom: h.maxZoom, tileType: h.tileType,
    internalCompression: h.internalCompression, tileCompression: h.tileCompression,
    minLon: h.minLon, minLat: h.minLat, maxLon: h.maxLon, maxLat: h.maxLat,
    centerZoom: h.centerZoom, centerLon: h.centerLon, centerLat: h.centerLat,
    leafDirectoryOffset: h.leafDirectoryOffset, leafDirectoryLength: h.leafDirectoryLength,
    tileDataOffset: h.tileDataOffset, tileDataLength: h.tileDataLength,
    numAddressedTiles: h.numAddressedTiles, numTileEntries: h.numTileEntries, numTileContents: h.numTileContents,
  };
  process.stdout.write(JSON.stringify({ header, metadata, tiles }));
}
module.exports = { FdSource, decompress };
if (require.main === module)
  main().catch((e) => { process.stderr.write(String(e && e.stack || e)); process.exit(1); });
