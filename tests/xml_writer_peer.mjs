// Reads a KML or GPX file with @tmcw/togeojson over @xmldom/xmldom's parser and
// prints the GeoJSON FeatureCollection. A document the parser finds malformed
// fails (exit code 1) rather than giving a partial reading.
// Usage: node xml_writer_peer.mjs <modules folder> kml|gpx <file>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const [modules, kind, file] = process.argv.slice(2);
const require = createRequire(modules + '/');
const { DOMParser } = require(modules + '/@xmldom/xmldom');
const togeojson = await import(modules + '/@tmcw/togeojson/dist/togeojson.es.mjs');

const text = readFileSync(file, 'utf8');
const problems = [];
const parser = new DOMParser({
    onError: (level, message) => { if (level !== 'warning') problems.push(message); },
});
const doc = parser.parseFromString(text, 'text/xml');
if (problems.length > 0) {
    console.error(problems.join('\n'));
    process.exit(1);
}
const collection = kind === 'gpx' ? togeojson.gpx(doc) : togeojson.kml(doc);
console.log(JSON.stringify(collection));
