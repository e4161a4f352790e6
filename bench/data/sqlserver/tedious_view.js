// The peer side of view_vs_tedious.sh: reads every row of one statement
// through tedious into memory (id, well-known-binary Buffer, name per row) and
// prints "rows N".
//
//   NODE_PATH=... node tedious_view.js HOST PORT USER DATABASE CA_FILE SQL
//
// The password comes from SQLCMDPASSWORD. The connection is encrypted and the
// server's certificate checked against CA_FILE, as ours is. The statement is
// sent as sp_executesql without parameters (tedious's execSql), as ours is.
'use strict';
const fs = require('fs');
const { Connection, Request } = require('tedious');

const [host, port, user, database, caFile, sql] = process.argv.slice(2);
if (!sql) {
  console.error('usage: node tedious_view.js HOST PORT USER DATABASE CA_FILE SQL');
  process.exit(2);
}
const connection = new Connection({
  server: host,
  authentication: {
    type: 'default',
    options: { userName: user, password: process.env.SQLCMDPASSWORD || '' },
  },
  options: {
    port: Number(port),
    database,
    encrypt: true,
    trustServerCertificate: false,
    cryptoCredentialsDetails: { ca: fs.readFileSync(caFile) },
    rowCollectionOnRequestCompletion: false,
    useColumnNames: false,
    requestTimeout: 0,
  },
});
const rows = [];
connection.on('connect', (err) => {
  if (err) {
    console.error('connect: ' + err.message);
    process.exit(1);
  }
  const request = new Request(sql, (e) => {
    if (e) {
      console.error('query: ' + e.message);
      process.exit(1);
    }
    console.log('rows ' + rows.length);
    connection.close();
  });
  request.on('row', (columns) => {
    rows.push({ id: columns[0].value, wkb: columns[1].value, name: columns[2].value });
  });
  connection.execSql(request);
});
connection.connect();
