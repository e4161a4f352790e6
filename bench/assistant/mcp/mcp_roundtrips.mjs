// Times MCP round trips over standard input and output with the protocol's
// own client (Client and StdioClientTransport of @modelcontextprotocol/sdk):
// `calls` tools/call requests of list_layers to our server and to the peer
// server, alternating one call each, then as many pings to each (the same
// work on both sides), then `pipelined` tools/list requests written to our
// server at once with every reply read back.
//
// Usage: node mcp_roundtrips.mjs <modules> <cli> <peer server script> <work folder> <calls> <pipelined>
// Prints one JSON line: {"ours_ms", "peer_ms" (median per call), "ours_p90_ms",
// "peer_p90_ms", "ours_ping_ms", "peer_ping_ms", "calls", "same_text",
// "pipelined", "pipelined_s", "replies"}.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const [modules, cli, peerScript, work, callsText, pipelinedText] = process.argv.slice(2);
const calls = Number(callsText);
const pipelined = Number(pipelinedText);
const sdk = modules + '/@modelcontextprotocol/sdk/dist/esm';
const { Client } = await import(sdk + '/client/index.js');
const { StdioClientTransport } = await import(sdk + '/client/stdio.js');

const args = { include_fields: false };
const connect = async (command, commandArgs) => {
    const client = new Client({ name: 'bench', version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command, args: commandArgs, env: process.env, stderr: 'ignore' }));
    return client;
};
const textOf = (result) => result.content[0].text;

const ours = await connect(cli, ['mcp', '--sample']);
const answer = textOf(await ours.callTool({ name: 'list_layers', arguments: args }));
writeFileSync(work + '/answer.txt', answer);
const peer = await connect('node', [peerScript, modules, work + '/answer.txt']);
const same = textOf(await peer.callTool({ name: 'list_layers', arguments: args })) === answer;

// A few untimed calls of each, then alternate.
for (let i = 0; i < 20; ++i) {
    await ours.callTool({ name: 'list_layers', arguments: args });
    await peer.callTool({ name: 'list_layers', arguments: args });
}
const oursTimes = [];
const peerTimes = [];
let same_text = same;
for (let i = 0; i < calls; ++i) {
    let t = process.hrtime.bigint();
    const a = await ours.callTool({ name: 'list_layers', arguments: args });
    oursTimes.push(Number(process.hrtime.bigint() - t) / 1e6);
    t = process.hrtime.bigint();
    const b = await peer.callTool({ name: 'list_layers', arguments: args });
    peerTimes.push(Number(process.hrtime.bigint() - t) / 1e6);
    if (textOf(a) !== answer || textOf(b) !== answer) same_text = false;
}
// Pings: the same work on both sides (the protocol alone), alternating.
const oursPings = [];
const peerPings = [];
for (let i = 0; i < calls; ++i) {
    let t = process.hrtime.bigint();
    await ours.ping();
    oursPings.push(Number(process.hrtime.bigint() - t) / 1e6);
    t = process.hrtime.bigint();
    await peer.ping();
    peerPings.push(Number(process.hrtime.bigint() - t) / 1e6);
}
await ours.close();
await peer.close();

const quantile = (values, q) => {
    const s = [...values].sort((x, y) => x - y);
    return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

// Pipelined: every request written before any reply is read; timed from the
// first write to the last reply, after the server said it was ready.
const pipelinedRun = () =>
    new Promise((resolve, reject) => {
        const child = spawn(cli, ['mcp', '--sample'], { stdio: ['pipe', 'pipe', 'pipe'] });
        let replies = 0;
        let start = 0n;
        let pending = '';
        let ready = false;
        child.on('error', reject);
        child.stderr.on('data', (chunk) => {
            if (ready || !String(chunk).includes('MCP server ready')) return;
            ready = true;
            let lines = '';
            for (let i = 0; i < pipelined; ++i) lines += `{"jsonrpc":"2.0","id":${i},"method":"tools/list"}\n`;
            start = process.hrtime.bigint();
            child.stdin.write(lines);
        });
        child.stdout.on('data', (chunk) => {
            pending += chunk;
            let at;
            while ((at = pending.indexOf('\n')) >= 0) {
                const line = pending.slice(0, at);
                pending = pending.slice(at + 1);
                if (line.includes('"tools":[')) ++replies;
                if (replies === pipelined) {
                    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
                    child.stdin.end();
                    resolve({ seconds, replies });
                }
            }
        });
        child.on('exit', () => resolve({ seconds: NaN, replies }));
    });
const piped = await pipelinedRun();

console.log(JSON.stringify({
    calls,
    same_text,
    ours_ms: quantile(oursTimes, 0.5),
    peer_ms: quantile(peerTimes, 0.5),
    ours_p90_ms: quantile(oursTimes, 0.9),
    peer_p90_ms: quantile(peerTimes, 0.9),
    ours_ping_ms: quantile(oursPings, 0.5),
    peer_ping_ms: quantile(peerPings, 0.5),
    pipelined,
    pipelined_s: piped.seconds,
    replies: piped.replies,
}));
