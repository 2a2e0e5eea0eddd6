// The client library's state machine against a fake WebSocket, a fake status
// answer and a fake permission, with Node's test runner and its mock clock.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { afterEach, beforeEach, mock, test } from 'node:test';

// The library is a browser module; loaded from its text it needs no package
// file to be taken as one.
const source = await readFile(new URL('../../web/mervane-client.js', import.meta.url), 'utf8');
const { connect, fetchStatus, portList } = await import(
  'data:text/javascript;base64,' + Buffer.from(source).toString('base64')
);

class FakeWebSocket {
  static made = [];
  constructor(url, protocols) {
    this.url = url;
    this.protocols = protocols;
    this.protocol = '';
    this.closedWith = null;
    FakeWebSocket.made.push(this);
  }
  close(code) {
    this.closedWith = code;
  }
  // What the agent or the network does to it.
  accept(protocol = '') {
    this.protocol = protocol;
    this.onopen?.({});
  }
  deliver(data) {
    this.onmessage?.({ data });
  }
  drop(code = 1006) {
    this.onclose?.({ code, wasClean: false });
  }
}

class FakePermission extends EventTarget {
  constructor(state) {
    super();
    this.state = state;
  }
  change(state) {
    this.state = state;
    this.dispatchEvent(new Event('change'));
  }
}

// The browser around the library: what /status answers (null: nothing
// answers; a function: the answer by port) and which permission name it
// knows, if any.
let browser;
// hidden: the agent answers but without the header that lets this page read
// it (an origin it refuses), so only an opaque request gets through.
function setBrowser({ status = null, hidden = false, permissionName = null, permission = 'prompt' } = {}) {
  browser = { status, hidden, permission: new FakePermission(permission), fetched: [] };
  globalThis.fetch = async (url, init = {}) => {
    browser.fetched.push(url);
    const port = Number(new URL(url).port);
    const answer = typeof browser.status === 'function' ? browser.status(port) : browser.status;
    if (!answer && browser.hidden && init.mode === 'no-cors') return { ok: false, type: 'opaque' };
    if (!answer) throw new TypeError('Failed to fetch');
    return { ok: true, json: async () => answer };
  };
  const permissions = {
    query: async ({ name }) => {
      if (name !== permissionName) throw new TypeError(`unknown permission ${name}`);
      return browser.permission;
    },
  };
  Object.defineProperty(globalThis, 'navigator', {
    value: permissionName ? { permissions } : {},
    configurable: true,
    writable: true,
  });
}

// Lets every pending promise of the library run.
const settle = () => new Promise((resolve) => setImmediate(resolve));

function start(options = {}) {
  const seen = { states: [], codes: [], texts: [] };
  const link = connect({
    onState: (s) => seen.states.push(s),
    onCode: (c) => seen.codes.push(c),
    onText: (t) => seen.texts.push(t),
    ...options,
  });
  return { link, seen, last: () => seen.states.at(-1) };
}

const sockets = () => FakeWebSocket.made;
const latest = () => FakeWebSocket.made.at(-1);

beforeEach(() => {
  FakeWebSocket.made = [];
  globalThis.WebSocket = FakeWebSocket;
  setBrowser();
  mock.timers.enable({ apis: ['setTimeout'] });
});

afterEach(() => {
  mock.timers.reset();
});

test('codes go to onCode, every other text to onText', async () => {
  const { link, seen } = start({ port: 9001 });
  await settle();
  assert.equal(latest().url, 'ws://127.0.0.1:9001/');
  latest().accept();
  const messages = [
    ['123,45678', 'code'],
    ['000,00000', 'code'],
    ['Em-Marine 123,45678', 'text'], // a line the agent did not cut
    ['12,345678', 'text'],
    ['123,456789', 'text'],
    ['123,45678\n', 'text'],
    ['', 'text'],
    ['Карта', 'text'],
  ];
  for (const [text] of messages) latest().deliver(text);
  latest().deliver(new ArrayBuffer(4)); // binary: not from the agent, dropped
  assert.deepEqual(seen.codes, messages.filter(([, k]) => k === 'code').map(([t]) => t));
  assert.deepEqual(seen.texts, messages.filter(([, k]) => k === 'text').map(([t]) => t));
  assert.deepEqual(seen.states, ['connecting', 'open']);
  link.close();
});

test('structured: both names offered, plain first; events from an agent that chose ours', async () => {
  const events = [];
  const { link, seen } = start({ port: 9001, structured: true, onEvent: (e) => events.push(e) });
  await settle();
  assert.deepEqual(latest().protocols, ['mervane.v1', 'mervane.v2+json']);
  latest().accept('mervane.v2+json');
  assert.equal(link.structured, true);
  const card = { type: 'card', reader: { number: 2, name: 'Вход', device: 'COM4' }, text: '077,30211',
    code: '077,30211', kind: 'em-marine', forms: { hex10: '0A004D7603' } };
  latest().deliver(JSON.stringify(card));
  latest().deliver(JSON.stringify({ type: 'text', text: 'handed over' }));
  latest().deliver('not json'); // not from this agent: dropped
  assert.deepEqual(events, [card, { type: 'text', text: 'handed over' }]);
  assert.deepEqual(seen.codes, ['077,30211']);
  assert.deepEqual(seen.texts, ['handed over']);
  link.close();

  // An older agent answers the plain name: its messages are plain.
  const older = start({ port: 9002, structured: true, onEvent: (e) => events.push(e) });
  await settle();
  latest().accept('mervane.v1');
  assert.equal(older.link.structured, false);
  latest().deliver('123,45678');
  assert.deepEqual(older.seen.codes, ['123,45678']);
  assert.equal(events.length, 2);
  older.link.close();
});

test('a failed connection is told apart by the status answer and the permission', async () => {
  const cases = [
    [{ status: null }, 'agent-not-running'],
    [{ status: null, permissionName: 'loopback-network', permission: 'granted' }, 'agent-not-running'],
    [{ status: null, permissionName: 'loopback-network', permission: 'prompt' }, 'agent-not-running'],
    [{ status: null, permissionName: 'loopback-network', permission: 'denied' }, 'blocked-by-browser'],
    [{ status: null, permissionName: 'local-network-access', permission: 'denied' }, 'blocked-by-browser'],
    [{ status: { origin: 'refused' } }, 'site-not-allowed'],
    [{ status: null, hidden: true }, 'site-not-allowed'],
    [{ status: { origin: 'ask' } }, 'waiting-for-user'],
    [{ status: { origin: 'allowed' } }, 'connecting'], // running and willing: just try again
  ];
  for (const [world, expected] of cases) {
    FakeWebSocket.made = [];
    setBrowser(world);
    const { link, seen } = start();
    await settle();
    latest().drop();
    await settle();
    assert.equal(seen.states.at(-1), expected, JSON.stringify(world));
    assert.equal(browser.fetched.at(-1), 'http://127.0.0.1:8072/status');
    link.close();
  }
});

test('tries again after 1 s, then after pauses growing to 10 s, and from 1 s once open', async () => {
  const { link, seen } = start();
  await settle();
  latest().accept();
  latest().drop();
  await settle();
  for (const pause of [1000, 2000, 4000, 8000, 10000, 10000]) {
    const made = sockets().length;
    mock.timers.tick(pause - 1);
    assert.equal(sockets().length, made, `no new try before ${pause} ms`);
    mock.timers.tick(1);
    assert.equal(sockets().length, made + 1, `a new try after ${pause} ms`);
    latest().drop();
    await settle();
  }
  mock.timers.tick(10000);
  latest().accept(); // the agent is back
  latest().drop();
  await settle();
  const made = sockets().length;
  mock.timers.tick(1000);
  assert.equal(sockets().length, made + 1, 'the pause starts from 1 s again');
  assert.deepEqual(seen.states, [
    'connecting',
    'open',
    'connecting',
    'agent-not-running', // told once, not again at every try
    'open',
    'connecting',
    'agent-not-running',
  ]);
  link.close();
});

test('a handshake held by the agent\'s question reads waiting-for-user until it opens', async () => {
  setBrowser({ status: { origin: 'ask' } });
  const { link, seen } = start();
  await settle();
  mock.timers.tick(1499);
  await settle();
  assert.deepEqual(seen.states, ['connecting']);
  mock.timers.tick(1);
  await settle();
  assert.deepEqual(seen.states, ['connecting', 'waiting-for-user']);
  latest().accept(); // the user allowed the page
  assert.deepEqual(seen.states, ['connecting', 'waiting-for-user', 'open']);
  link.close();

  // A slow handshake for an allowed page is only slow.
  setBrowser({ status: { origin: 'allowed' } });
  const slow = start();
  await settle();
  mock.timers.tick(5000);
  await settle();
  assert.deepEqual(slow.seen.states, ['connecting']);
  slow.link.close();
});

test('a permission granted while blocked connects at once', async () => {
  setBrowser({ status: null, permissionName: 'loopback-network', permission: 'denied' });
  const { link, last } = start();
  await settle();
  latest().drop();
  await settle();
  assert.equal(last(), 'blocked-by-browser');
  const made = sockets().length;
  browser.permission.change('granted');
  assert.equal(sockets().length, made + 1, 'no wait for the pause');
  latest().accept();
  assert.equal(last(), 'open');
  link.close();
});

test('close ends the link: socket closed, no tries, no more calls', async () => {
  const { link, seen } = start();
  await settle();
  latest().accept();
  const socket = latest();
  link.close();
  assert.equal(socket.closedWith, 1000);
  socket.drop(1000);
  mock.timers.tick(60000);
  await settle();
  assert.equal(sockets().length, 1);
  assert.deepEqual(seen.states, ['connecting', 'open']);

  // Closed while a failure is being looked into: its answer comes too late.
  const second = start();
  await settle();
  latest().drop();
  second.link.close();
  await settle();
  mock.timers.tick(60000);
  assert.deepEqual(second.seen.states, ['connecting']);
  assert.equal(sockets().length, 2);
});

test('the agent stopping (1001) reads agent-not-running at once and is tried again as usual', async () => {
  setBrowser({ status: { origin: 'allowed' } }); // its status may still answer while it stops
  const { link, seen } = start();
  await settle();
  latest().accept();
  latest().drop(1001);
  await settle();
  assert.deepEqual(seen.states, ['connecting', 'open', 'agent-not-running']);
  const made = sockets().length;
  mock.timers.tick(1000);
  assert.equal(sockets().length, made + 1);
  latest().accept();
  assert.equal(seen.states.at(-1), 'open');
  link.close();
});

test('a range is read as the agent reads websocket.port', () => {
  assert.deepEqual(portList('9001'), [9001]);
  assert.deepEqual(portList(' 9001 - 9003 '), [9001, 9002, 9003]);
  assert.deepEqual(portList([9003, '9001', 9003]), [9001, 9003]);
  assert.equal(portList('65436-65535').length, 100);
  for (const wrong of ['9003-9001', '9001-9101', '0', '65536', '80x72', '', '9001-9002-9003', [], [0]])
    assert.throws(() => portList(wrong), RangeError, JSON.stringify(wrong));
  assert.throws(() => connect({ ports: '9003-9001' }), RangeError);
});

test('with a range: every port asked at once, the lowest that answers taken, looked for again after a loss', async () => {
  let answering = [9003, 9005];
  setBrowser({ status: (port) => (answering.includes(port) ? { origin: 'allowed', port } : null) });
  const { link, seen } = start({ ports: '9001-9005' });
  await settle();
  assert.deepEqual(browser.fetched, [9001, 9002, 9003, 9004, 9005].map((p) => `http://127.0.0.1:${p}/status`));
  assert.equal(sockets().length, 1);
  assert.equal(latest().url, 'ws://127.0.0.1:9003/');
  latest().accept();

  // The agent came back on another port.
  answering = [9004];
  browser.fetched = [];
  latest().drop(1001);
  await settle();
  mock.timers.tick(1000);
  await settle();
  assert.equal(browser.fetched.length, 5);
  assert.equal(latest().url, 'ws://127.0.0.1:9004/');
  latest().accept();

  // None answers: no socket is tried, and the page is told.
  answering = [];
  latest().drop();
  await settle();
  const made = sockets().length;
  mock.timers.tick(1000);
  await settle();
  assert.equal(sockets().length, made);
  assert.deepEqual(seen.states, ['connecting', 'open', 'agent-not-running', 'open', 'connecting', 'agent-not-running']);
  link.close();

  // fetchStatus takes the same option.
  answering = [9002, 9004];
  assert.equal((await fetchStatus({ ports: [9004, 9002, 9001] })).port, 9002);
  assert.equal(await fetchStatus({ ports: '9005' }), null);

  // An agent that would ask its user about this page tells it only that; it
  // is found on the port that answered.
  browser.status = (port) => (port === 9004 ? { origin: 'ask' } : null);
  assert.deepEqual(await fetchStatus({ ports: '9001-9005' }), { origin: 'ask', port: 9004 });
});
