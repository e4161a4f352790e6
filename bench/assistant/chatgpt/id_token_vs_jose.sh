#!/usr/bin/env bash
# Verifying 10,000 RS256 id tokens as a whole process: id_token_verify_tool
# (verify_id_token and check_claims) beside a node script doing the same with
# npm jose's jwtVerify (id_token_jose.mjs), both reading the same tokens and
# key set.
#
#   bench/assistant/chatgpt/id_token_vs_jose.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build configured with -DORVELLA_BENCH=ON holding
# bench_id_token_verify_tool (default build-bench at the top of the work
# tree); RUNS (default 5), TOKENS (default 10000) and CORE (default 2: the
# core each side is pinned to in turn) may also be given as environment
# variables.
#
# Like with like:
# - make_id_tokens.mjs (node's crypto) makes two RSA-2048 keys, publishes
#   both as a key set, and signs the tokens with the second, so that both
#   sides choose the key by kid; each token (about 900 bytes) carries its
#   own subject, e-mail and account claims.
# - Ours: split, URL-safe Base64, the header's JSON, the key's choice, the
#   key's n and e decoded, the RS256 signature, the claims' JSON, then
#   issuer, audience, expiry (300 s of leeway), nonce and subject, for every
#   token. jose: jwtVerify with createLocalJWKSet (RS256 only, issuer,
#   audience, clockTolerance 300), then the nonce compared.
# - Both must print "verified 10000 of 10000 id tokens" every run; runs
#   alternate (ours, jose, ...); medians with min and max.
#
# Measured 2026-12-29, node 20.20.2, jose 6.3.1, RUNS=5, 10,000 tokens (11 MB),
# pinned to core 2 of a shared machine (load average about 12).
# Wall seconds, median [min-max]; peak RSS; ratio = jose's median over ours.
#
#                             ours                        jose jwtVerify              ratio
#   10,000 RS256 id tokens    0.765 [0.530-0.810] 42 MiB  1.445 [1.220-1.750] 77 MiB  1.89x
#
# The goal of 1.5x is met. A file of one token takes 0.04 s with us (mostly
# the dynamic loader) and 0.18 s with jose (node starting, jose imported), so
# a token costs about 72 us with us and 127 us with jose. Of ours (perf):
# about 70% is OpenSSL's RSA check, and a third of that is the key built anew
# for every token (EVP_PKEY_fromdata, then the Montgomery setup of the
# modulus inside the first verification), which jose does once because its
# key set keeps the imported key; URL-safe Base64 decoding takes about 11%,
# the JSON of header and claims about 10%.
set -euo pipefail

root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-${RUNS:-5}}
count=${TOKENS:-10000}
core=${CORE:-2}
. "$root/bench/common.sh"
tool=$(bench_program "$build" bench_id_token_verify_tool)
need_npm jose
need_program taskset util-linux
need_program /usr/bin/time time
bench_work_dir

here="$root/bench/assistant/chatgpt"
issuer=https://auth.openai.com
client=app_EMoamEEZ73f0CkXaXp7hrann
nonce=Jx3kQ0vC9pL2sW8mZr5tYh
tokens="$work/tokens-$count"
if [ ! -s "$tokens/tokens.txt" ]; then
  mkdir -p "$tokens"
  node "$here/make_id_tokens.mjs" "$tokens" "$count" "$issuer" "$client" "$nonce"
fi
unset ORVELLA_CHATGPT_ISSUER

echo "id tokens: $count RS256 ($(du -h --apparent-size "$tokens/tokens.txt" | cut -f1)), runs per side: $runs, node $(node --version), jose $(npm_version jose)"
echo "pinned to core $core; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
expect="verified $count of $count id tokens"
for ((r = 0; r < runs; ++r)); do
  checked_run ours "$expect" taskset -c "$core" "$tool" "$tokens/tokens.txt" "$tokens/keys.json" "$client" "$nonce"
  checked_run jose "$expect" taskset -c "$core" node "$here/id_token_jose.mjs" "$modules" \
    "$tokens/tokens.txt" "$tokens/keys.json" "$issuer" "$client" "$nonce"
done
echo "== $count RS256 id tokens verified: signature by kid, issuer, audience, expiry, nonce, subject =="
report_pair ours jose "jose jwtVerify"
report_goal ours jose jose 1.5
