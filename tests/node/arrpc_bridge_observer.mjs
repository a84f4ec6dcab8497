// Watches arrpc's bridge (the WebSocket on which it announces every activity
// it has been given) and appends each message to a file, one per line.
// Usage: node arrpc_bridge_observer.mjs <bridge port> <output file>
import { appendFileSync } from 'node:fs';
import { WebSocket } from 'ws';

const [, , port, out] = process.argv;
const ws = new WebSocket(`ws://127.0.0.1:${port}`);
ws.on('open', () => appendFileSync(out, 'open\n'));
ws.on('message', (data) => appendFileSync(out, `${data.toString()}\n`));
ws.on('error', (e) => {
  appendFileSync(out, `error ${e.message}\n`);
  process.exit(1);
});
ws.on('close', () => process.exit(0));
