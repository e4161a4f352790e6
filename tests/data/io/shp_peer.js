// Reads a shapefile set with the npm shapefile package (its .dbf text taken
// as UTF-8) and prints the GeoJSON FeatureCollection it gives, bbox included.
// Usage: node shp_peer.js <node_modules> <file.shp> <file.dbf>
'use strict';
const path = require('node:path');

const [modules, shp, dbf] = process.argv.slice(2);
const shapefile = require(path.join(modules, 'shapefile'));

shapefile
    .read(shp, dbf, { encoding: 'utf-8' })
    .then((collection) => process.stdout.write(JSON.stringify(collection)))
    .catch((error) => {
        process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
        process.exit(1);
    });
