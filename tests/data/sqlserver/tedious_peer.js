// Runs statements through tedious (an independent TDS client) and prints what
// it read as JSON, for the tests that check the fake TDS server.
// Usage: node tedious_peer.js CONFIG.json
//   {"port", "ca": PATH|null, "user", "password", "domain": (NTLM when set),
//    "database", "request_timeout": ms, "packet_size", "requests": [{"sql", "batch": bool,
//    "params": [{"name","type","value"}]}]}
// Prints {"connected", "error": {"number","message"}|null, "server_errors": [{"number","message"}],
//   "results": [{"rows", "error"}]}.
'use strict';
const fs = require('fs');
const { Connection, Request, TYPES } = require('tedious');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = { connected: false, error: null, server_errors: [], results: [] };

function plain(v) {
  if (v === null || v === undefined) return null;
  if (Buffer.isBuffer(v)) return { hex: v.toString('hex').toUpperCase() };
  if (v instanceof Date) return v.toISOString();
  return v;
}
function describe(err) {
  if (!err) return null;
  const e = err.errors && err.errors.length ? err.errors[err.errors.length - 1] : err;
  return { number: e.number !== undefined ? e.number : null, message: String(e.message), code: e.code || null };
}
// Exits once the whole answer is written (a pipe takes it asynchronously).
let finished = false;
function finish() {
  if (finished) return;
  finished = true;
  process.stdout.write(JSON.stringify(out) + '\n', () => process.exit(0));
}

const authentication = config.domain
  ? { type: 'ntlm', options: { userName: config.user, password: config.password, domain: config.domain } }
  : { type: 'default', options: { userName: config.user, password: config.password } };
const options = {
  port: config.port,
  database: config.database || 'gis',
  encrypt: true,
  trustServerCertificate: false,
  serverName: 'localhost',
  connectTimeout: 15000,
  requestTimeout: config.request_timeout || 15000,
  packetSize: config.packet_size || 4096,
};
if (config.ca) options.cryptoCredentialsDetails = { ca: fs.readFileSync(config.ca) };
const connection = new Connection({ server: '127.0.0.1', authentication, options });

function runNext(i) {
  if (i >= config.requests.length) {
    connection.close();
    return;
  }
  const spec = config.requests[i];
  const result = { rows: [], error: null };
  const request = new Request(spec.sql, (err) => {
    result.error = describe(err);
    out.results.push(result);
    runNext(i + 1);
  });
  request.on('row', (columns) => result.rows.push(columns.map((c) => plain(c.value))));
  for (const p of spec.params || []) request.addParameter(p.name, TYPES[p.type], p.value);
  if (spec.batch) connection.execSqlBatch(request);
  else connection.execSql(request);
}

connection.on('connect', (err) => {
  if (err) {
    out.error = describe(err);
    finish();
    return;
  }
  out.connected = true;
  runNext(0);
});
connection.on('end', finish);
connection.on('errorMessage', (t) => out.server_errors.push({ number: t.number, message: t.message }));
connection.on('error', (err) => {
  if (!out.error) out.error = describe(err);
});
connection.connect();
