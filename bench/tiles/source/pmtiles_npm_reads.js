// The npm `pmtiles` reader over the same reads as bench_pmtiles_read_tool:
//   node pmtiles_npm_reads.js ARCHIVE N seq|window
"use strict";
const fs = require("fs");
const path = require("path");
const { FdSource, decompress } = require(path.join(__dirname, "../../../tests/tiles/source/pmtiles_peer.js"));
const { PMTiles, SharedPromiseCache } = require(process.env.PMTILES_JS || "/opt/orvella-node/node_modules/pmtiles/dist/cjs/index.cjs");

async function main() {
  const [archive, nText, mode] = process.argv.slice(2);
  const keys = fs.readFileSync(archive + ".list", "utf8").split("\n").filter(Boolean).slice(0, Number(nText))
    .map((l) => l.split("/").map(Number));
  const p = new PMTiles(new FdSource(archive), new SharedPromiseCache(100, true, decompress), decompress);
  let bytes = 0, failed = 0;
  const start = process.hrtime.bigint();
  const one = async ([z, x, y]) => {
    const t = await p.getZxy(z, x, y);
    if (t) bytes += t.data.byteLength; else failed++;
  };
  if (mode === "seq") {
    for (const k of keys) await one(k);
  } else {
    for (let i = 0; i < keys.length; i += 64) await Promise.all(keys.slice(i, i + 64).map(one));
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(`npm ${mode} tiles ${keys.length} bytes ${bytes} failed ${failed} ms ${ms.toFixed(1)} tiles/s ${(keys.length / (ms / 1000)).toFixed(0)}`);
}
main().catch((e) => { console.error(e); process.exit(1); });
