// Verifying id tokens with npm jose, the peer of id_token_verify_tool: every
// token of the file (one a line) goes through jwtVerify with a local key set
// (RS256 only, issuer, audience, 300 seconds of clock tolerance) and its
// nonce is compared, at the current time. Prints "verified N of M id
// tokens"; the first refusal goes to standard error.
//
// Usage: node id_token_jose.mjs <modules folder> TOKENS_FILE KEY_SET_FILE ISSUER CLIENT_ID NONCE
import { readFileSync } from 'node:fs';

const [modules, tokensFile, keySetFile, issuer, audience, nonce] = process.argv.slice(2);
const { jwtVerify, createLocalJWKSet } = await import(modules + '/jose/dist/webapi/index.js');

const keys = createLocalJWKSet(JSON.parse(readFileSync(keySetFile, 'utf8')));
const tokens = readFileSync(tokensFile, 'utf8').split('\n').filter((t) => t !== '');
const options = { issuer, audience, algorithms: ['RS256'], clockTolerance: 300 };
let verified = 0;
let firstRefusal = '';
for (const token of tokens) {
    try {
        const { payload } = await jwtVerify(token, keys, options);
        if (payload.nonce === nonce) ++verified;
        else if (!firstRefusal) firstRefusal = 'nonce mismatch';
    } catch (e) {
        if (!firstRefusal) firstRefusal = e.code ?? String(e.message ?? e);
    }
}
console.log(`verified ${verified} of ${tokens.length} id tokens`);
if (firstRefusal) console.error(`first refusal: ${firstRefusal}`);
