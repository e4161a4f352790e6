// Verifies id tokens with npm jose, the way an OpenID Connect client does
// with the sign-in's published keys, and prints one JSON array: for each
// case {"name", "accepted", "error"} (the error's code, or its message when
// it has none; empty when accepted).
//
// Usage: node jose_peer.mjs <modules folder> <cases file>
// The cases file: {"issuer", "audience", "now" (seconds since 1970),
// "cases": [{"name", "token", "keys" (a JSON web key set), "nonce"}]}.
// jwtVerify checks the RS256 signature, issuer, audience and the time
// claims (300 seconds of tolerance, at "now"); the nonce, which jose does not
// know, is compared here.
import { readFileSync } from 'node:fs';

const [modules, casesFile] = process.argv.slice(2);
const { jwtVerify, createLocalJWKSet } = await import(modules + '/jose/dist/webapi/index.js');
const input = JSON.parse(readFileSync(casesFile, 'utf8'));

const results = [];
for (const c of input.cases) {
    let accepted = false;
    let error = '';
    try {
        const { payload } = await jwtVerify(c.token, createLocalJWKSet(c.keys), {
            issuer: input.issuer,
            audience: input.audience,
            algorithms: ['RS256'],
            clockTolerance: 300,
            currentDate: new Date(input.now * 1000),
        });
        if (payload.nonce !== c.nonce) error = 'nonce mismatch';
        else accepted = true;
    } catch (e) {
        error = e.code ?? String(e.message ?? e);
    }
    results.push({ name: c.name, accepted, error });
}
console.log(JSON.stringify(results));
