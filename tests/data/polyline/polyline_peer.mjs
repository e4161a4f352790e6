// Encodes seeded random coordinate lists with @mapbox/polyline and prints,
// one JSON object per line, the text, its precision and the coordinates the
// same library decodes from it ([latitude, longitude] pairs).
// Usage: node polyline_peer.mjs <modules folder> <seed> <lists>
import { createRequire } from 'node:module';

const [modules, seedText, countText] = process.argv.slice(2);
const require = createRequire(modules + '/');
const polyline = require(modules + '/@mapbox/polyline');

let seed = Number(seedText) >>> 0;
function random() {
    // xorshift32: the same lists for the same seed.
    seed ^= seed << 13; seed >>>= 0;
    seed ^= seed >>> 17;
    seed ^= seed << 5; seed >>>= 0;
    return seed / 4294967296;
}

const lists = Number(countText);
for (let i = 0; i < lists; i++) {
    const precision = i % 2 === 0 ? 5 : 6;
    const n = 1 + Math.floor(random() * 40);
    const coords = [];
    for (let k = 0; k < n; k++) {
        // Mostly small steps, now and then a jump across the globe.
        if (k === 0 || random() < 0.1) coords.push([random() * 180 - 90, random() * 360 - 180]);
        else {
            const [lat, lon] = coords[k - 1];
            coords.push([Math.max(-90, Math.min(90, lat + (random() - 0.5) * 0.01)),
                         Math.max(-180, Math.min(180, lon + (random() - 0.5) * 0.01))]);
        }
    }
    const text = polyline.encode(coords, precision);
    console.log(JSON.stringify({ precision, text, decoded: polyline.decode(text, precision) }));
}
