// Drives `timbrelpro-gis-cli mcp` with the Model Context Protocol's own
// TypeScript client over standard input and output, so every answer passes
// the SDK's schema checks, and prints what it saw as one JSON line.
//
// Usage: node mcp_sdk_peer.mjs <modules folder> <program> <data file> [--yes]
//   The server is started as `<program> mcp --sample [--yes]`; the data file
//   is what run_command's layer.addData is asked to open.
// Output: {"server", "tools", "layers", "view_map", "resources", "read",
//          "prompts", "prompt", "add_data", "errors"} or {"error": message}.
const [modules, program, dataFile, yes] = process.argv.slice(2);
const sdk = modules + '/@modelcontextprotocol/sdk/dist/esm';
const { Client } = await import(sdk + '/client/index.js');
const { StdioClientTransport } = await import(sdk + '/client/stdio.js');

const args = ['mcp', '--sample'];
if (yes === '--yes') args.push('--yes');
// The environment is the test's own (its settings folder and skills).
const transport = new StdioClientTransport({ command: program, args, env: process.env, stderr: 'pipe' });
const client = new Client({ name: 'orvella-tests', version: '1.0.0' });
// Anything the client could not match (a reply to a notification, a reply
// with an unknown id) arrives here.
const errors = [];
client.onerror = (e) => errors.push(String(e?.message ?? e));

const pngWidth = (b64) => {
    const png = Buffer.from(b64, 'base64');
    return png.length >= 24 ? png.readUInt32BE(16) : null;
};

try {
    await client.connect(transport);
    const out = { errors };
    out.server = client.getServerVersion();
    out.instructions = client.getInstructions();

    const tools = await client.listTools();
    out.tools = tools.tools.map((t) => ({ name: t.name, annotations: t.annotations }));

    const layers = await client.callTool({ name: 'list_layers', arguments: { include_fields: false } });
    out.layers = { isError: layers.isError, info: JSON.parse(layers.content[0].text) };

    const view = await client.callTool({ name: 'view_map', arguments: { width: 256 } });
    const image = view.content.find((c) => c.type === 'image');
    const text = view.content.find((c) => c.type === 'text');
    out.view_map = {
        isError: view.isError,
        kinds: view.content.map((c) => c.type),
        mimeType: image?.mimeType,
        width: image ? pngWidth(image.data) : null,
        text: text?.text,
    };

    const resources = await client.listResources();
    out.resources = resources.resources.map((r) => r.uri);
    const read = await client.readResource({ uri: resources.resources[0].uri });
    out.read = { uri: read.contents[0].uri, mimeType: read.contents[0].mimeType, text: read.contents[0].text };

    const prompts = await client.listPrompts();
    out.prompts = prompts.prompts.map((p) => p.name);
    const prompt = await client.getPrompt({ name: prompts.prompts[0].name });
    out.prompt = { role: prompt.messages[0].role, type: prompt.messages[0].content.type,
                   bytes: Buffer.byteLength(prompt.messages[0].content.text) };

    const added = await client.callTool({
        name: 'run_command',
        arguments: { command: 'layer.addData', params: { path: dataFile } },
    });
    out.add_data = { isError: added.isError, text: added.content[0].text };
    const after = await client.callTool({ name: 'list_layers', arguments: { include_fields: false } });
    out.add_data.layers_after = JSON.parse(after.content[0].text);

    await client.close();
    console.log(JSON.stringify(out));
} catch (e) {
    console.log(JSON.stringify({ error: String(e?.message ?? e), errors }));
    await client.close().catch(() => {});
}
