// Joins a streamed Chat Completions reply as OpenAI's client library hands
// it over (the chunk iterator of chat.completions.create({stream: true})):
// the text, and each call's id, name and argument fragments gathered by the
// fragment's index. Shared by openai_stream_peer.mjs and the ask benchmark's
// peer (bench/assistant/agent/ask_openai_peer.mjs).
export async function joinChatStream(stream) {
    const parts = [];
    const slots = [];
    for await (const chunk of stream) {
        for (const choice of chunk.choices ?? []) {
            const delta = choice.delta ?? {};
            if (typeof delta.content === 'string') parts.push(delta.content);
            for (const f of delta.tool_calls ?? []) {
                const slot = (slots[f.index] ??= { id: '', name: '', pieces: [] });
                if (f.id) slot.id = f.id;
                if (f.function?.name && !slot.name) slot.name = f.function.name;
                if (typeof f.function?.arguments === 'string') slot.pieces.push(f.function.arguments);
            }
        }
    }
    return {
        text: parts.join(''),
        calls: slots
            .filter((s) => s && s.name)
            .map((s) => ({ id: s.id, name: s.name, arguments: s.pieces.join('') })),
    };
}
