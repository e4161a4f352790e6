// The peer of ask_vs_openai.sh: OpenAI's own client library (npm `openai`)
// driving the same conversation of tool calls as `ask` does against the same
// fake server, as a whole node process.
//
// Usage: node ask_openai_peer.mjs <modules folder> <base address> <REQUEST>
//
// It sends the system prompt and the user's text with the tool definitions
// through chat.completions.create({stream: true}), joins the streamed calls
// by each fragment's index, appends the assistant's calls and one result per
// call, and asks again, stopping after 16 steps as the assistant's loop does
// (or at the first answer without calls). REQUEST is a request body `ask`
// sent (the fake server's GET /last): its system prompt, user text, tool
// definitions, other settings and first tool result are reused, so both
// sides send the same conversation.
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

// The conversation's start and settings, from the request ask sent.
function conversation() {
    const body = JSON.parse(readFileSync(recorded, 'utf8'));
    const { messages, stream, ...settings } = body;
    const start = messages.filter((m) => m.role === 'system' || m.role === 'user').slice(0, 2);
    const tool = messages.find((m) => m.role === 'tool');
    if (!tool) throw new Error('the recorded request holds no tool result');
    return { settings, messages: start, result: tool.content };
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
            // A reply of calls alone has no text: null, as ask sends it.
            content: text || null,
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
