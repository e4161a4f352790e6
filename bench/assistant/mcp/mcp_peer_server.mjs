// The benchmark's peer: an MCP server of the protocol's own SDK (McpServer
// over its standard-stream transport) with one tool, list_layers, whose
// answer is the text of a file (our server's answer to the same call, so
// both sides send the same bytes back).
//
// Usage: node mcp_peer_server.mjs <modules folder> <answer file>
import { readFileSync } from 'node:fs';

const [modules, answerFile] = process.argv.slice(2);
const sdk = modules + '/@modelcontextprotocol/sdk/dist/esm';
const { McpServer } = await import(sdk + '/server/mcp.js');
const { StdioServerTransport } = await import(sdk + '/server/stdio.js');
const { z } = await import(modules + '/zod/index.js');

const text = readFileSync(answerFile, 'utf8');
const server = new McpServer({ name: 'peer', version: '1.0.0' });
server.registerTool(
    'list_layers',
    {
        description: 'The layers of the map.',
        inputSchema: { include_fields: z.boolean().optional(), name_filter: z.string().optional() },
    },
    async () => ({ content: [{ type: 'text', text }], isError: false }),
);
await server.connect(new StdioServerTransport());
