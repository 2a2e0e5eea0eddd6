/**
 * Мервейн client: card codes from the agent on this computer, for a web page.
 *
 *   import { connect } from './mervane-client.js';
 *   const link = connect({ port: 8072, onCode, onText, onState });
 *   link.close();
 *
 * On a terminal server each user runs an agent of their own, each on the first
 * free port of a range the administrator set ("8072-8081"). Give the range as
 * ports (that text, or an array of port numbers): before each connection the
 * library asks /status of every port of it at once and connects to the lowest
 * port that answered; another user's agent refuses this user's pages, so that
 * is this user's agent. After a loss it looks again, since the agent may come
 * back on another port.
 *
 * The agent sends one text message per reader line. A card code (three
 * digits, a comma, five digits: "123,45678") goes to onCode(code), any other
 * text to onText(text). After any loss the link connects again, waiting 1 s
 * at first and then longer, up to 10 s. onState(state) is called on each
 * change with one of:
 *   connecting          a connection is being made
 *   open                connected: codes arrive
 *   agent-not-running   nothing answers on the port (no port of the range
 *                       answers), or the agent closed the connection because
 *                       it stopped (close code 1001)
 *   site-not-allowed    the agent refuses this page's origin
 *   waiting-for-user    the agent is asking its user whether to let this page in
 *   blocked-by-browser  the browser's local-network permission reads "denied"
 *                       (read through navigator.permissions where the browser
 *                       knows "loopback-network" or "local-network-access";
 *                       elsewhere such a failure reads as agent-not-running)
 * With structured: true the library offers the agent two subprotocols,
 * "mervane.v1" (the plain messages above) first and "mervane.v2+json"
 * second. An agent that knows the second chooses it and sends each reader
 * event as JSON: onEvent(event) gets the whole event (the reader's number,
 * name and device, the raw line or frame, the card's kind, its code and
 * forms; docs/integration.md), and onCode/onText still get what they get
 * without the option. An older agent answers the first, plain one, and only
 * onCode/onText are called. link.structured says which the agent chose.
 * The agent reads nothing from the page. Call requestAccess() from a click:
 * it lets Chromium ask its local-network question, then link.reconnect().
 * No dependencies; current Chrome, Edge and Firefox.
 */

export const DEFAULT_PORT = 8072;
// As many as the agent takes in websocket.port: each is one request per look.
export const MAX_PORTS = 100;

const CARD_CODE = /^\d{3},\d{5}$/;
// Offered in this order: an agent that echoes the first offer (agents before
// the structured messages) answers the plain one.
export const PLAIN_PROTOCOL = 'mervane.v1';
export const STRUCTURED_PROTOCOL = 'mervane.v2+json';
const FIRST_PAUSE_MS = 1000;
const LONGEST_PAUSE_MS = 10000;
// A handshake that takes this long may be held by the agent's question to its
// user: the status answer tells.
const ASKING_AFTER_MS = 1500;
// The status answer is one small write; a port that keeps silent longer is not
// the agent.
const STATUS_TIMEOUT_MS = 3000;
const PERMISSION_NAMES = ['loopback-network', 'local-network-access'];
// The agent closes with this when it stops (exit, log-off).
const GOING_AWAY = 1001;

function portNumber(value) {
  const text = String(value).trim();
  const port = /^\d{1,5}$/.test(text) ? Number(text) : NaN;
  if (!(port >= 1 && port <= 65535)) throw new RangeError(`not a port: ${value}`);
  return port;
}

/**
 * The ports of ports: a text "8072" or "8072-8081", or an array of ports;
 * at most MAX_PORTS, the range low to high. Throws a RangeError otherwise.
 */
export function portList(ports) {
  let list;
  if (Array.isArray(ports)) {
    list = [...new Set(ports.map(portNumber))].sort((a, b) => a - b);
  } else {
    const [first, last = first, extra] = String(ports).split('-');
    if (extra !== undefined) throw new RangeError(`not a port range: ${ports}`);
    const low = portNumber(first);
    const high = portNumber(last);
    if (low > high) throw new RangeError(`port range runs high to low: ${ports}`);
    if (high - low + 1 > MAX_PORTS) throw new RangeError(`more than ${MAX_PORTS} ports: ${ports}`);
    list = Array.from({ length: high - low + 1 }, (_, i) => low + i);
  }
  if (list.length === 0 || list.length > MAX_PORTS)
    throw new RangeError(`from 1 to ${MAX_PORTS} ports expected: ${ports}`);
  return list;
}

async function statusOfPort(port, host) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), STATUS_TIMEOUT_MS);
  try {
    const response = await fetch(`http://${host}:${port}/status`, {
      cache: 'no-store',
      signal: controller.signal,
    });
    if (!response.ok) return null;
    const status = await response.json();
    // Agents before ranges did not say.
    return { ...status, port: status.port ?? port };
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// Whether anything answers HTTP on host:port, read or not: the agent shows
// its status only to pages it lets in (or would ask about), so a page it
// refuses gets an answer the browser hides from it.
async function answersAtAll(port, host) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), STATUS_TIMEOUT_MS);
  try {
    await fetch(`http://${host}:${port}/status`, {
      mode: 'no-cors',
      cache: 'no-store',
      signal: controller.signal,
    });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The agent's status answer ({name, version, reader, origin, port}), or null
 * when nothing readable answers on host:port. With ports, every port of them
 * is asked at once and the answer of the lowest one that gave one is taken.
 */
export async function fetchStatus({ port = DEFAULT_PORT, ports, host = '127.0.0.1' } = {}) {
  if (ports === undefined) return statusOfPort(port, host);
  const answers = await Promise.all(portList(ports).map((p) => statusOfPort(p, host)));
  return answers.find((status) => status !== null) ?? null;
}

/**
 * Asks for the agent's status; called from a user's click it lets Chromium
 * show its local-network prompt. Resolves to the status or null.
 */
export function requestAccess(options) {
  return fetchStatus(options);
}

// The browser's local-network permission status, or null where it has none.
async function localNetworkPermission() {
  const permissions = globalThis.navigator && globalThis.navigator.permissions;
  if (!permissions || typeof permissions.query !== 'function') return null;
  for (const name of PERMISSION_NAMES) {
    try {
      return await permissions.query({ name });
    } catch {
      // This browser does not know the name.
    }
  }
  return null;
}

// A page's handler that throws must not stop the link; its error still shows.
function call(handler, value) {
  if (typeof handler !== 'function') return;
  try {
    handler(value);
  } catch (error) {
    setTimeout(() => {
      throw error;
    });
  }
}

/**
 * Connects to the agent and keeps connecting; returns {close(), reconnect(),
 * state}. reconnect() tries at once instead of after the pause.
 */
export function connect({
  port = DEFAULT_PORT,
  ports,
  host = '127.0.0.1',
  onCode,
  onText,
  onState,
  structured = false,
  onEvent,
} = {}) {
  // Checked here, so that a wrong range fails where the page gives it.
  const range = ports === undefined ? null : portList(ports);
  let closed = false;
  let state = null;
  let socket = null;
  let attempt = 0; // answers that arrive for an older attempt are dropped
  let pause = FIRST_PAUSE_MS;
  let retryTimer = null;
  let askTimer = null;
  let permission = null;
  let chosen = null; // the subprotocol the agent chose

  const setState = (next) => {
    if (closed || next === state) return;
    state = next;
    call(onState, next);
  };

  const onPermissionChange = () => {
    if (permission.state !== 'denied' && state === 'blocked-by-browser') reconnect();
  };
  const permissionRead = localNetworkPermission().then((status) => {
    permission = status;
    if (status && !closed) status.addEventListener('change', onPermissionChange);
    return status;
  });

  // Why a connection to target failed (null: no port of the range answered),
  // in the words of onState.
  async function diagnose(target) {
    const status = target === null ? null : await fetchStatus({ port: target, host });
    if (status) {
      if (status.origin === 'refused') return 'site-not-allowed';
      if (status.origin === 'ask') return 'waiting-for-user';
      return 'connecting'; // the agent runs and would let us in: try again
    }
    const browser = await permissionRead;
    if (browser && browser.state === 'denied') return 'blocked-by-browser';
    // An answer this page may not read: the agent runs and refuses it.
    if (target !== null && (await answersAtAll(target, host))) return 'site-not-allowed';
    return 'agent-not-running';
  }

  async function open() {
    retryTimer = null;
    if (closed) return;
    const mine = ++attempt;
    // After a failure the state stays as diagnosed while it is tried again:
    // a page would otherwise flicker between two words every few seconds.
    if (state === null || state === 'open') setState('connecting');
    let target = port;
    if (range) {
      const status = await fetchStatus({ ports: range, host });
      if (closed || mine !== attempt) return;
      if (!status) {
        failed(mine, null);
        return;
      }
      target = status.port;
    }
    let ws;
    try {
      const url = `ws://${host}:${target}/`;
      ws = structured
        ? new WebSocket(url, [PLAIN_PROTOCOL, STRUCTURED_PROTOCOL])
        : new WebSocket(url);
    } catch {
      failed(mine, target);
      return;
    }
    socket = ws;
    let opened = false;
    askTimer = setTimeout(async () => {
      const status = await fetchStatus({ port: target, host });
      if (mine === attempt && !opened && status && status.origin === 'ask') {
        setState('waiting-for-user');
      }
    }, ASKING_AFTER_MS);
    ws.onopen = () => {
      if (mine !== attempt) return;
      opened = true;
      chosen = ws.protocol || null;
      clearTimeout(askTimer);
      pause = FIRST_PAUSE_MS;
      setState('open');
    };
    ws.onmessage = (event) => {
      if (mine !== attempt || typeof event.data !== 'string') return;
      let text = event.data;
      if (chosen === STRUCTURED_PROTOCOL) {
        let message;
        try {
          message = JSON.parse(event.data);
        } catch {
          return;
        }
        call(onEvent, message);
        text = typeof message.text === 'string' ? message.text : '';
        if (!text) return;
      }
      call(CARD_CODE.test(text) ? onCode : onText, text);
    };
    ws.onclose = (event) => {
      if (mine !== attempt) return;
      clearTimeout(askTimer);
      socket = null;
      if (event && event.code === GOING_AWAY) {
        // The agent stopped: no need to ask it why.
        setState('agent-not-running');
        retryLater();
        return;
      }
      if (opened) setState('connecting');
      failed(mine, target);
    };
  }

  async function failed(mine, target) {
    const why = await diagnose(target);
    if (closed || mine !== attempt) return;
    setState(why);
    retryLater();
  }

  function retryLater() {
    retryTimer = setTimeout(open, pause);
    pause = Math.min(pause * 2, LONGEST_PAUSE_MS);
  }

  function reconnect() {
    if (closed || socket) return;
    if (retryTimer) clearTimeout(retryTimer);
    open();
  }

  function close() {
    if (closed) return;
    closed = true;
    ++attempt;
    clearTimeout(retryTimer);
    clearTimeout(askTimer);
    if (permission) permission.removeEventListener('change', onPermissionChange);
    if (socket) {
      socket.onclose = null;
      socket.close(1000);
      socket = null;
    }
  }

  open();
  return {
    close,
    reconnect,
    get state() {
      return state;
    },
    // Whether the agent sends structured events (set once open).
    get structured() {
      return chosen === STRUCTURED_PROTOCOL;
    },
  };
}
