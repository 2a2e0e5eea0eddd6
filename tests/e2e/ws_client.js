// A WebSocket client on the npm "ws" package: prints "open", then every
// message as a JSON string on its own line.
const WebSocket = require('ws');
const ws = new WebSocket(process.argv[2]);
ws.on('open', () => console.log('open'));
ws.on('message', (data, isBinary) => console.log(JSON.stringify(isBinary ? '<binary>' : data.toString())));
ws.on('close', () => process.exit(0));
ws.on('error', (e) => { console.error(String(e)); process.exit(1); });
