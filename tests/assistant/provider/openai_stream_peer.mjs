// Reads one streamed Chat Completions reply from a server with OpenAI's own
// client library and prints what it made of it as one JSON line:
// {"text": ..., "calls": [{"id", "name", "arguments"}]} or {"error": message}.
//
// Usage: node openai_stream_peer.mjs <modules folder> <base address> final|iterate|summary
//   final    the library's own stream helper joins the reply
//            (chat.completions.stream, then finalChatCompletion)
//   iterate  the plain chunk iterator of chat.completions.create({stream:
//            true}); the text and the tool-call fragments are joined by
//            each fragment's index (chat_stream_join.mjs)
//   summary  as iterate, but prints only {"arguments_bytes", "calls",
//            "text_bytes"} (UTF-8 bytes), for the benchmark
const [modules, baseURL, mode] = process.argv.slice(2);
const { default: OpenAI } = await import(modules + '/openai/index.mjs');
const { joinChatStream } = await import(new URL('./chat_stream_join.mjs', import.meta.url));

const client = new OpenAI({ apiKey: 'sk-test', baseURL, maxRetries: 0, timeout: 600000 });
const request = { model: 'gpt-5.5', messages: [{ role: 'user', content: 'hello' }] };

try {
    let text = '';
    let calls = [];
    if (mode === 'final') {
        const stream = client.chat.completions.stream(request);
        const done = await stream.finalChatCompletion();
        const message = done.choices[0].message;
        text = message.content ?? '';
        calls = (message.tool_calls ?? []).map((c) => ({
            id: c.id ?? '',
            name: c.function?.name ?? '',
            arguments: c.function?.arguments ?? '',
        }));
    } else {
        const stream = await client.chat.completions.create({ ...request, stream: true });
        ({ text, calls } = await joinChatStream(stream));
    }
    if (mode === 'summary') {
        const bytes = (s) => Buffer.byteLength(s, 'utf8');
        const argumentsBytes = calls.reduce((n, c) => n + bytes(c.arguments), 0);
        console.log(JSON.stringify({ arguments_bytes: argumentsBytes, calls: calls.length, text_bytes: bytes(text) }));
    } else {
        console.log(JSON.stringify({ text, calls }));
    }
} catch (e) {
    console.log(JSON.stringify({ error: String(e?.message ?? e) }));
}
