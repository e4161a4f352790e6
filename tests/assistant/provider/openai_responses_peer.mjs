// Reads one streamed Responses reply from a server with OpenAI's own client
// library and prints what it made of it as one JSON line:
// {"text", "calls": [{"id", "name", "arguments"}], "status", "refusal"} or
// {"error": message}. Names are printed as the server sent them.
//
// Usage: node openai_responses_peer.mjs <modules folder> <base address> final|iterate
//   final    the library's own stream helper (responses.stream, then
//            finalResponse) and the output items of the final response
//   iterate  the plain event iterator of responses.create({stream: true}):
//            the items of the "response.output_item.done" events in index
//            order, and the status of the last response event
const [modules, baseURL, mode] = process.argv.slice(2);
const { default: OpenAI } = await import(modules + '/openai/index.mjs');

const client = new OpenAI({ apiKey: 'sk-test', baseURL, maxRetries: 0, timeout: 600000 });
const request = { model: 'gpt-5.5', input: 'hello', store: false };

function read(items, status) {
    let text = '';
    let refusal = null;
    const calls = [];
    for (const item of items) {
        if (item.type === 'message') {
            for (const part of item.content ?? []) {
                if (part.type === 'output_text') text += part.text;
                if (part.type === 'refusal') refusal = part.refusal;
            }
        } else if (item.type === 'function_call') {
            calls.push({ id: item.call_id, name: item.name, arguments: JSON.parse(item.arguments) });
        }
    }
    return { text, calls, status, refusal };
}

try {
    if (mode === 'final') {
        const response = await client.responses.stream(request).finalResponse();
        console.log(JSON.stringify(read(response.output, response.status)));
    } else {
        const stream = await client.responses.create({ ...request, stream: true });
        const done = [];
        let status = null;
        for await (const event of stream) {
            if (event.type === 'response.output_item.done') done[event.output_index] = event.item;
            if (event.response?.status) status = event.response.status;
        }
        console.log(JSON.stringify(read(done.filter(Boolean), status)));
    }
} catch (e) {
    console.log(JSON.stringify({ error: String(e?.message ?? e) }));
}
