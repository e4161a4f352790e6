// Reads a FlatGeobuf file with the npm flatgeobuf package: for each box of
// the box file, the ids (1-based item numbers) its index search selects, and
// for the whole file each feature's geometry type, coordinate count and
// properties, in file order.
// Usage: node fgb_peer.mjs <node_modules> <file.fgb> <boxes.json>
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [modules, file, boxesFile] = process.argv.slice(2);
const { deserialize } = await import(pathToFileURL(path.join(modules, 'flatgeobuf/dist/esm/geojson.js')).href);
const bytes = new Uint8Array(readFileSync(file));
const boxes = JSON.parse(readFileSync(boxesFile, 'utf8'));

const out = { boxes: [], features: [], header: null };
for (const [minX, minY, maxX, maxY] of boxes) {
    const ids = [];
    for await (const f of deserialize(bytes, { rect: { minX, minY, maxX, maxY } })) ids.push(f.id + 1);
    out.boxes.push(ids);
}
const flat = (c) => (Array.isArray(c[0]) ? c.flatMap(flat) : [c]);
for await (const f of deserialize(bytes, {
    headerMetaFn: (h) => {
        out.header = { count: Number(h.featuresCount), type: h.geometryType, columns: (h.columns || []).map((c) => [c.name, c.type]) };
    },
})) {
    out.features.push({
        type: f.geometry ? f.geometry.type : null,
        coords: f.geometry ? flat(f.geometry.coordinates).length : 0,
        properties: f.properties,
    });
}
process.stdout.write(JSON.stringify(out, (k, v) => (typeof v === 'bigint' ? Number(v) : v)));
