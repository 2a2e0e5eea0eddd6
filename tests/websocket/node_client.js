// Connects with the npm "ws" client, prints "ready" once open, then prints
// each message received as one JSON line, and ends after COUNT messages.
// usage: node node_client.js URL COUNT
const WebSocket = require('ws');

const [url, count] = [process.argv[2], Number(process.argv[3])];
const socket = new WebSocket(url);
let received = 0;
const timer = setTimeout(() => {
  console.error('node client: timed out after ' + received + ' messages');
  process.exit(1);
}, 60000);
socket.on('open', () => console.log('ready'));
socket.on('message', (data, isBinary) => {
  console.log(JSON.stringify({text: data.toString('utf8'), binary: isBinary}));
  if (++received === count) {
    clearTimeout(timer);
    socket.close(1000, 'done');
  }
});
// exitCode, not exit(): output to a pipe is written asynchronously.
socket.on('close', () => {
  clearTimeout(timer);
  process.exitCode = received === count ? 0 : 1;
});
socket.on('error', (e) => {
  console.error('node client: ' + e.message);
  process.exitCode = 1;
});
