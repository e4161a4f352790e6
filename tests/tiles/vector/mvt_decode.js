// Decodes vector tile files with the npm @mapbox/vector-tile reader and
// prints, for each file, its layers as JSON: name, extent and every feature's
// id, type, loadGeometry() parts and properties.
//   node mvt_decode.js MODULES_DIR TILE.pbf...
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const modules = process.argv[2];
const { VectorTile } = require(path.join(modules, '@mapbox/vector-tile'));
const Pbf = require(path.join(modules, 'pbf'));

function plain(bytes) {
  if (bytes.length >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b) return zlib.gunzipSync(bytes);
  return bytes;
}

const out = process.argv.slice(3).map((file) => {
  const tile = new VectorTile(new Pbf(plain(fs.readFileSync(file))));
  return Object.keys(tile.layers).map((name) => {
    const layer = tile.layers[name];
    const features = [];
    for (let i = 0; i < layer.length; i++) {
      const f = layer.feature(i);
      features.push({
        id: f.id === undefined ? null : f.id,
        type: f.type,
        geometry: f.loadGeometry().map((part) => part.map((p) => [p.x, p.y])),
        properties: f.properties,
      });
    }
    return { name: layer.name, extent: layer.extent, features };
  });
});
process.stdout.write(JSON.stringify(out));
