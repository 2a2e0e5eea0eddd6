/**
 * Мервейн client: card codes from the agent on this computer, for a web page.
 *
 *   import { connect } from './mervane-client.js';
 *   const link = connect({ port: 8072, onCode, onText, onState });
 *   link.close();
 *
 * The agent sends one text message per reader line. A card code (three
 * digits, a comma, five digits: "123,45678") goes to onCode(code), any other
 * text to onText(text). After any loss the link connects again, waiting 1 s
 * at first and then longer, up to 10 s. onState(state) is called on each
 * change with one of:
 *   connecting          a connection is being made
 *   open                connected: codes arrive
 *   agent-not-running   nothing answers on the port
 *   site-not-allowed    the agent refuses this page's origin
 *   waiting-for-user    the agent is asking its user whether to let this page in
 *   blocked-by-browser  the browser's local-network permission reads "denied"
 *                       (read through navigator.permissions where the browser
 *                       knows "loopback-network" or "local-network-access";
 *                       elsewhere such a failure reads as agent-not-running)
 * The agent reads nothing from the page. Call requestAccess() from a click:
 * it lets Chromium ask its local-network question, then link.reconnect().
 * No dependencies; current Chrome, Edge and Firefox.
 */

export const DEFAULT_PORT = 8072;

const CARD_CODE = /^\d{3},\d{5}$/;
const FIRST_PAUSE_MS = 1000;
const LONGEST_PAUSE_MS = 10000;
// A handshake that takes this long may be held by the agent's question to its
// user: the status answer tells.
const ASKING_AFTER_MS = 1500;
// The status answer is one small write; a port that keeps silent longer is not
// the agent.
const STATUS_TIMEOUT_MS = 3000;
const PERMISSION_NAMES = ['loopback-network', 'local-network-access'];

/**
 * The agent's status answer ({name, version, reader, origin}), or null when
 * nothing readable answers on host:port.
 */
export async function fetchStatus({ port = DEFAULT_PORT, host = '127.0.0.1' } = {}) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), STATUS_TIMEOUT_MS);
  try {
    const response = await fetch(`http://${host}:${port}/status`, {
      cache: 'no-store',
      signal: controller.signal,
    });
    if (!response.ok) return null;
    return await response.json();
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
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
  host = '127.0.0.1',
  onCode,
  onText,
  onState,
} = {}) {
  let closed = false;
  let state = null;
  let socket = null;
  let attempt = 0; // answers that arrive for an older attempt are dropped
  let pause = FIRST_PAUSE_MS;
  let retryTimer = null;
  let askTimer = null;
  let permission = null;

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

  // Why a connection failed, in the words of onState.
  async function diagnose() {
    const status = await fetchStatus({ port, host });
    if (status) {
      if (status.origin === 'refused') return 'site-not-allowed';
      if (status.origin === 'ask') return 'waiting-for-user';
      return 'connecting'; // the agent runs and would let us in: try again
    }
    const browser = await permissionRead;
    if (browser && browser.state === 'denied') return 'blocked-by-browser';
    return 'agent-not-running';
  }

  function open() {
    retryTimer = null;
    if (closed) return;
    const mine = ++attempt;
    // After a failure the state stays as diagnosed while it is tried again:
    // a page would otherwise flicker between two words every few seconds.
    if (state === null || state === 'open') setState('connecting');
    let ws;
    try {
      ws = new WebSocket(`ws://${host}:${port}/`);
    } catch {
      failed(mine);
      return;
    }
    socket = ws;
    let opened = false;
    askTimer = setTimeout(async () => {
      const status = await fetchStatus({ port, host });
      if (mine === attempt && !opened && status && status.origin === 'ask') {
        setState('waiting-for-user');
      }
    }, ASKING_AFTER_MS);
    ws.onopen = () => {
      if (mine !== attempt) return;
      opened = true;
      clearTimeout(askTimer);
      pause = FIRST_PAUSE_MS;
      setState('open');
    };
    ws.onmessage = (event) => {
      if (mine !== attempt || typeof event.data !== 'string') return;
      call(CARD_CODE.test(event.data) ? onCode : onText, event.data);
    };
    ws.onclose = () => {
      if (mine !== attempt) return;
      clearTimeout(askTimer);
      socket = null;
      if (opened) setState('connecting');
      failed(mine);
    };
  }

  async function failed(mine) {
    const why = await diagnose();
    if (closed || mine !== attempt) return;
    setState(why);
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
  };
}
