// Writes a corpus of Parquet files covering the codec's encodings, codecs,
// page versions, nulls, list columns, dictionary fallback, several row groups
// and pages, with arrow-rs (parquet-wasm) and hyparquet-writer.
// Usage: node make_corpus.mjs OUT_DIR  (prints the file names written)
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const require = createRequire(import.meta.url);
const root = process.env.ORVELLA_NODE_MODULES || '/opt/orvella-node/node_modules';
const arrow = require(path.join(root, 'apache-arrow'));
const pw = await import(path.join(root, 'parquet-wasm/node/parquet_wasm.js'));
const { parquetWriteBuffer } = await import(path.join(root, 'hyparquet-writer/src/index.js'));

const out = process.argv[2];
fs.mkdirSync(out, { recursive: true });

const N = Number(process.env.CORPUS_ROWS || 3000);
// A small deterministic generator.
let seed = 12345;
const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const words = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta', 'eta', 'theta'];
const cols = { i32: [], i64: [], f32: [], f64: [], b: [], s: [], bin: [], fix: [], lst: [], hi: [] };
for (let i = 0; i < N; i++) {
  cols.i32.push(i % 7 === 3 ? null : Math.floor((rnd() - 0.5) * 2e9));
  cols.i64.push(i % 5 === 1 ? null : BigInt(Math.floor((rnd() - 0.5) * 1e15)) * 1000n + BigInt(i));
  cols.f32.push(i % 11 === 0 ? null : Math.fround((rnd() - 0.5) * 1000));
  cols.f64.push((rnd() - 0.5) * 1e6);
  cols.b.push(i % 13 === 2 ? null : rnd() < 0.4);
  cols.s.push(i % 9 === 4 ? null : words[i % words.length] + (i % 3 === 0 ? '' : '-suffix'));
  cols.bin.push(i % 6 === 5 ? null : Uint8Array.from({ length: i % 17 }, (_, k) => (i * 7 + k) & 255));
  cols.fix.push(i % 8 === 7 ? null : Uint8Array.from({ length: 5 }, (_, k) => (i + k * 31) & 255));
  cols.lst.push(i % 10 === 0 ? null : i % 10 === 1 ? [] :
    Array.from({ length: i % 4 + 1 }, (_, k) => (k === 2 && i % 3 === 0 ? null : Math.fround(i + k / 4))));
  // High cardinality: the dictionary overflows its page and the writer
  // falls back to plain pages.
  cols.hi.push('value-' + (i * 7919 % 100003) + '-' + 'x'.repeat(i % 23));
}

function buildTable() {
  const listType = new arrow.List(new arrow.Field('item', new arrow.Float32(), true));
  const fields = [
    ['i32', new arrow.Int32(), true], ['i64', new arrow.Int64(), true], ['f32', new arrow.Float32(), true],
    ['f64', new arrow.Float64(), false], ['b', new arrow.Bool(), true], ['s', new arrow.Utf8(), true],
    ['bin', new arrow.Binary(), true], ['fix', new arrow.FixedSizeBinary(5), true], ['lst', listType, true],
    ['hi', new arrow.Utf8(), false],
  ];
  const vectors = {};
  for (const [name, type] of fields) vectors[name] = arrow.vectorFromArray(cols[name], type);
  const schema = new arrow.Schema(fields.map(([n, t, nullable]) => new arrow.Field(n, t, nullable)));
  const data = arrow.makeData({ type: new arrow.Struct(schema.fields), length: N, nullCount: 0,
    children: fields.map(([n]) => vectors[n].data[0]) });
  return new arrow.Table(schema, new arrow.RecordBatch(schema, data));
}

const table = buildTable();
const ipc = arrow.tableToIPC(table, 'stream');

const codecs = { none: pw.Compression.UNCOMPRESSED, snappy: pw.Compression.SNAPPY, gzip: pw.Compression.GZIP,
  brotli: pw.Compression.BROTLI, lz4: pw.Compression.LZ4, zstd: pw.Compression.ZSTD, lz4raw: pw.Compression.LZ4_RAW };

function write(name, configure) {
  let b = new pw.WriterPropertiesBuilder()
    .setMaxRowGroupSize(1000)
    .setDataPageSizeLimit(512)
    .setWriteBatchSize(64)
    .setDictionaryPageSizeLimit(4096);
  b = configure(b);
  const bytes = pw.writeParquet(pw.Table.fromIPCStream(ipc), b.build());
  fs.writeFileSync(path.join(out, name), bytes);
  console.log(name);
}

for (const [cname, codec] of Object.entries(codecs)) {
  for (const [vname, version] of [['v1', pw.WriterVersion.V1], ['v2', pw.WriterVersion.V2]]) {
    write(`dict_${cname}_${vname}.parquet`, (b) => b.setCompression(codec).setWriterVersion(version));
  }
}
for (const [vname, version] of [['v1', pw.WriterVersion.V1], ['v2', pw.WriterVersion.V2]]) {
  write(`plain_${vname}.parquet`, (b) => b.setDictionaryEnabled(false).setWriterVersion(version)
    .setCompression(pw.Compression.SNAPPY));
  write(`delta_${vname}.parquet`, (b) => b.setDictionaryEnabled(false).setWriterVersion(version)
    .setCompression(pw.Compression.ZSTD)
    .setColumnEncoding('i32', pw.Encoding.DELTA_BINARY_PACKED)
    .setColumnEncoding('i64', pw.Encoding.DELTA_BINARY_PACKED)
    .setColumnEncoding('s', pw.Encoding.DELTA_LENGTH_BYTE_ARRAY)
    .setColumnEncoding('hi', pw.Encoding.DELTA_BYTE_ARRAY)
    .setColumnEncoding('bin', pw.Encoding.DELTA_BYTE_ARRAY)
    .setColumnEncoding('fix', pw.Encoding.DELTA_BYTE_ARRAY));
  write(`bss_${vname}.parquet`, (b) => b.setDictionaryEnabled(false).setWriterVersion(version)
    .setColumnEncoding('f32', pw.Encoding.BYTE_STREAM_SPLIT)
    .setColumnEncoding('f64', pw.Encoding.BYTE_STREAM_SPLIT)
    .setColumnEncoding('i32', pw.Encoding.BYTE_STREAM_SPLIT)
    .setColumnEncoding('i64', pw.Encoding.BYTE_STREAM_SPLIT)
    .setColumnEncoding('fix', pw.Encoding.BYTE_STREAM_SPLIT));
}

// hyparquet-writer: its own page layout and encodings.
{
  const bytes = parquetWriteBuffer({
    columnData: [
      { name: 'i32', data: Int32Array.from(cols.i32, (x) => x ?? 0), type: 'INT32' },
      { name: 'i64', data: cols.i64, type: 'INT64' },
      { name: 'f64', data: cols.f64, type: 'DOUBLE' },
      { name: 'b', data: cols.b, type: 'BOOLEAN' },
      { name: 's', data: cols.s, type: 'STRING' },
      { name: 'hi', data: cols.hi, type: 'STRING' },
    ],
    rowGroupSize: 1000,
    pageSize: 2048,
  });
  fs.writeFileSync(path.join(out, 'hyparquet_writer.parquet'), new Uint8Array(bytes));
  console.log('hyparquet_writer.parquet');
}
