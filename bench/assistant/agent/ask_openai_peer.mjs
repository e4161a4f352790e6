// The peer of ask_vs_openai.sh: OpenAI's own client library (npm `openai`)
// driving the same conversation of tool calls as `ask` does against the same
// fake server, as a whole node process.
//
// Usage: node ask_openai_peer.mjs <modules folder> <base address> [REQUEST]
//
// It sends the system prompt and the user's text with the tool definitions
// through chat.completions.create({stream: true}), joins the streamed calls
// by each fragment's index, appends the assistant's calls and one result per
// call, and asks again, stopping after 16 steps as the assistant's loop does
// (or at the first answer without calls). REQUEST, when given, is a request
// body `ask` sent (the fake server's GET /last): its system prompt, user text,
// tool definitions, other settings and first tool result are reused, so both
// sides send the same bytes; without it a small prompt, the one list_layers
// tool and a fixed listing of the sample's layers stand in.
//
// Prints {"steps", "calls", "text"} on one line, or {"error": message} and
// exits with status 1.
import { readFileSync } from 'node:fs';

const [modules, baseURL, recorded] = process.argv.slice(2);
const { default: OpenAI } = await import(modules + '/openai/index.mjs');
const { joinChatStream } = await import(
    new URL('../../../tests/assistant/provider/chat_stream_join.mjs', import.meta.url)
);
const kMaxSteps = 16;

const kLayers = JSON.stringify({
    project: 'World Atlas',
    map: 'World',
    layers: ['Countries', 'Lakes', 'Rivers', 'Cities'].map((name) => ({ name, kind: 'vector', visible: true })),
});

// The conversation's start and settings: from the recorded request, or the
// stand-ins.
function conversation() {
    if (!recorded) {
        return {
            settings: {
                model: 'm',
                tools: [
                    {
                        type: 'function',
                        function: {
                            name: 'list_layers',
                            description: "Lists the project's layers.",
                            parameters: { type: 'object', properties: {}, additionalProperties: false },
                        },
                    },
                ],
            },
            messages: [
                { role: 'system', content: 'You are the assistant of a GIS application.' },
                { role: 'user', content: 'list the layers 16 times' },
            ],
            result: kLayers,
        };
    }
    const body = JSON.parse(readFileSync(recorded, 'utf8'));
    const { messages, stream, ...settings } = body;
    const start = messages.filter((m) => m.role === 'system' || m.role === 'user').slice(0, 2);
    const tool = messages.find((m) => m.role === 'tool');
    return { settings, messages: start, result: tool?.content ?? kLayers };
}

try {
    const { settings, messages, result } = conversation();
    const client = new OpenAI({ apiKey: 'sk-test', baseURL, maxRetries: 0, timeout: 600000 });
    let steps = 0;
    let calls = 0;
    let text = '';
    while (steps < kMaxSteps) {
        const stream = await client.chat.completions.create({ ...settings, messages, stream: true });
        const joined = await joinChatStream(stream);
        text = joined.text;
        const made = joined.calls;
        if (made.length === 0) break;
        messages.push({
            role: 'assistant',
            content: text,
            tool_calls: made.map((s) => ({
                id: s.id,
                type: 'function',
                function: { name: s.name, arguments: s.arguments },
            })),
        });
        for (const s of made) messages.push({ role: 'tool', tool_call_id: s.id, content: result });
        calls += made.length;
        steps += 1;
    }
    console.log(JSON.stringify({ steps, calls, text }));
} catch (e) {
    console.log(JSON.stringify({ error: String(e?.message ?? e) }));
    process.exitCode = 1;
}
