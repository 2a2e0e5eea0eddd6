// The web client library under node, with the npm "ws" package standing in
// for the browser's WebSocket: connects to the ports given and prints each
// state and each code as one JSON line.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
globalThis.WebSocket = require('ws');

// A browser module: loaded from its text it needs no package file.
const source = await readFile(new URL('../../web/mervane-client.js', import.meta.url), 'utf8');
const { connect } = await import(
  'data:text/javascript;base64,' + Buffer.from(source).toString('base64')
);

connect({
  ports: process.argv[2],
  onState: (state) => console.log(JSON.stringify({ state })),
  onCode: (code) => console.log(JSON.stringify({ code })),
  onText: (text) => console.log(JSON.stringify({ text })),
});
