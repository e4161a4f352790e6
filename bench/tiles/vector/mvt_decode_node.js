// Vector tile decoding by the npm @mapbox/vector-tile reader: every layer,
// every feature's loadGeometry() and properties, gzip tiles gunzipped first.
//   node mvt_decode_node.js MODULES_DIR N TILE...
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const [modules, runsText, ...files] = process.argv.slice(2);
const { VectorTile } = require(path.join(modules, '@mapbox/vector-tile'));
const Pbf = require(path.join(modules, 'pbf'));
const runs = Number(runsText);
const tiles = files.map((f) => fs.readFileSync(f));
const bytes = tiles.reduce((n, t) => n + t.length, 0);
let features = 0, points = 0, properties = 0;
function pass() {
  for (const raw of tiles) {
    const data = raw[0] === 0x1f && raw[1] === 0x8b ? zlib.gunzipSync(raw) : raw;
    const tile = new VectorTile(new Pbf(data));
    for (const name in tile.layers) {
      const layer = tile.layers[name];
      for (let i = 0; i < layer.length; i++) {
        const f = layer.feature(i);
        features++;
        for (const part of f.loadGeometry()) points += part.length;
        for (const k in f.properties) properties++;
      }
    }
  }
}
pass();  // warm up
features = points = properties = 0;
const start = process.hrtime.bigint();
for (let r = 0; r < runs; r++) pass();
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(`node tiles ${tiles.length} bytes ${bytes} features ${features / runs} points ${points / runs} ` +
            `properties ${properties / runs} ms ${ms.toFixed(1)} MB/s ${(bytes * runs / 1e6 / (ms / 1000)).toFixed(1)}`);
