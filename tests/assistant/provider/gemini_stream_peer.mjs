// Reads one streamed Gemini reply from a server with Google's own client
// library and prints what it made of it as one JSON line:
// {"text": ..., "calls": [{"id", "name", "arguments"}], "finish"} or
// {"error": message}. Thought parts are not part of the text.
//
// Usage: node gemini_stream_peer.mjs <modules folder> <base address> final|summary
//   final    models.generateContentStream, every chunk's first candidate
//            read part by part
//   summary  the same, but prints only {"arguments_bytes", "calls",
//            "text_bytes"} (UTF-8 bytes of the text and of each call's
//            compact arguments), for the benchmark
const [modules, baseUrl, mode] = process.argv.slice(2);
const { GoogleGenAI } = await import(modules + '/@google/genai/dist/node/index.mjs');

const ai = new GoogleGenAI({ apiKey: 'test-key', httpOptions: { baseUrl, timeout: 600000 } });

try {
    const parts = [];
    const calls = [];
    let finish = null;
    const stream = await ai.models.generateContentStream({ model: 'gemini-3-pro', contents: 'hello' });
    for await (const chunk of stream) {
        const candidate = chunk.candidates?.[0];
        if (!candidate) continue;
        if (candidate.finishReason) finish = candidate.finishReason;
        for (const part of candidate.content?.parts ?? []) {
            if (part.thought === true) continue;
            if (typeof part.text === 'string') parts.push(part.text);
            if (part.functionCall)
                calls.push({ id: part.functionCall.id ?? null, name: part.functionCall.name ?? '', arguments: part.functionCall.args ?? {} });
        }
    }
    const text = parts.join('');
    if (mode === 'summary') {
        const bytes = (s) => Buffer.byteLength(s, 'utf8');
        const argumentsBytes = calls.reduce((n, c) => n + bytes(JSON.stringify(c.arguments)), 0);
        console.log(JSON.stringify({ arguments_bytes: argumentsBytes, calls: calls.length, text_bytes: bytes(text) }));
    } else {
        console.log(JSON.stringify({ text, calls, finish }));
    }
} catch (e) {
    console.log(JSON.stringify({ error: String(e?.message ?? e) }));
}
