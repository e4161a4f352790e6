// The id tokens of the verification benchmark (id_token_vs_jose.sh), made
// with node's own crypto: two RSA-2048 signing keys published as a key set
// (keys.json: the first under kid "k-old", the second under "k-new"), and
// COUNT compact RS256 tokens signed with the second (tokens.txt, one a
// line), shaped like the sign-in's: issuer, the client id as audience, a
// subject and e-mail of their own, the nonce, issue and expiry times (valid
// for ten years) and the account claims.
//
// Usage: node make_id_tokens.mjs FOLDER COUNT ISSUER CLIENT_ID NONCE
import { generateKeyPairSync, sign } from 'node:crypto';
import { writeFileSync } from 'node:fs';

const [folder, count, issuer, clientId, nonce] = process.argv.slice(2);
const b64 = (bytes) => Buffer.from(bytes).toString('base64url');

const pairs = ['k-old', 'k-new'].map((kid) => ({ kid, ...generateKeyPairSync('rsa', { modulusLength: 2048 }) }));
const keys = pairs.map(({ kid, publicKey }) => {
    const { n, e } = publicKey.export({ format: 'jwk' });
    return { kty: 'RSA', kid, use: 'sig', alg: 'RS256', n, e };
});
writeFileSync(`${folder}/keys.json`, JSON.stringify({ keys }));

const signer = pairs[1];
const header = b64(JSON.stringify({ alg: 'RS256', kid: signer.kid, typ: 'JWT' }));
const now = Math.floor(Date.now() / 1000);
const lines = [];
for (let i = 0; i < Number(count); ++i) {
    const claims = {
        iss: issuer,
        aud: [clientId],
        sub: `google-oauth2|${100000000000000 + i}`,
        email: `user${i}@example.com`,
        email_verified: true,
        nonce,
        auth_time: now - 5,
        iat: now,
        exp: now + 10 * 365 * 86400,
        at_hash: b64(Buffer.from(`at-${i}`.padEnd(16, '.'))),
        sid: `session-${i}`,
        'https://api.openai.com/auth': {
            chatgpt_account_id: `acct-${i}`,
            chatgpt_plan_type: 'plus',
            chatgpt_user_id: `user-${i}`,
            organizations: [{ id: `org-${i}`, is_default: true, role: 'owner', title: 'Personal' }],
        },
    };
    const message = `${header}.${b64(JSON.stringify(claims))}`;
    lines.push(`${message}.${b64(sign('sha256', Buffer.from(message), signer.privateKey))}`);
}
writeFileSync(`${folder}/tokens.txt`, lines.join('\n') + '\n');
