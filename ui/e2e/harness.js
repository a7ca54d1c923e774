// Debian's Chromium driven by playwright-core, with a fake core behind the
// page bridge: every command call lands here, where the test answers it, and
// events reach the page's registered handlers as the shell delivers them.
import { chromium } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, inject } from 'vitest';

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Playwright gives each launch a fresh, temporary profile.
export const launchBrowser = () => chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS, headless: true });

export const baseUrl = () => inject('baseUrl');

// Runs in the page before its scripts: the bridge the shell would inject,
// forwarding every call to the test.
function installBridge(label) {
  let nextCallback = 1;
  const callbacks = new Map();
  window.__TAVRIN_IPC__ = {
    label,
    async invoke(cmd, args = {}) {
      const answer = await window.__fakeCoreInvoke(cmd, args);
      if (answer.ok) return answer.value;
      throw answer.error;
    },
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    __dispatch(handlerId, message) {
      const cb = callbacks.get(handlerId);
      if (!cb) return;
      if (cb.once) callbacks.delete(handlerId);
      cb.fn(message);
    },
  };
}

class Call {
  constructor(cmd, args) {
    this.cmd = cmd;
    this.args = args;
    this.answered = false;
    this.answer = new Promise((settle) => {
      this.settle = settle;
    });
  }
  resolve(value = null) {
    this.answered = true;
    this.settle({ ok: true, value });
  }
  reject(error) {
    this.answered = true;
    this.settle({ ok: false, error });
  }
}

export class FakeCore {
  constructor(page, label = 'main') {
    this.page = page;
    this.label = label;
    this.calls = [];
    this.listeners = new Map(); // listener id -> { event, handler }
    this.auto = new Map(); // command -> (args) => {ok, value|error}
    this.nextListener = 1;
    this.changed = [];
  }

  async install() {
    await this.page.exposeBinding('__fakeCoreInvoke', (_source, cmd, args) => this.#invoke(cmd, args ?? {}));
    await this.page.addInitScript(installBridge, this.label);
    return this;
  }

  // Answers every later call of `cmd` at once with `value`.
  answer(cmd, value = null) {
    this.auto.set(cmd, () => ({ ok: true, value }));
    return this;
  }

  // Rejects every later call of `cmd` at once with the error text.
  fail(cmd, error) {
    this.auto.set(cmd, () => ({ ok: false, error }));
    return this;
  }

  // Leaves later calls of `cmd` for the test to answer.
  hold(cmd) {
    this.auto.delete(cmd);
    return this;
  }

  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // The n-th call (0-based) of `cmd`, waiting for it.
  async call(cmd, n = 0) {
    await this.#until(() => this.callsOf(cmd).length > n);
    return this.callsOf(cmd)[n];
  }

  // The first call of `cmd` not yet answered, waiting for it.
  async pending(cmd) {
    await this.#until(() => this.callsOf(cmd).some((c) => !c.answered));
    return this.callsOf(cmd).find((c) => !c.answered);
  }

  // The first call of `cmd` whose arguments pass `test`, waiting for it.
  async match(cmd, test) {
    await this.#until(() => this.callsOf(cmd).some((c) => test(c.args)));
    return this.callsOf(cmd).find((c) => test(c.args));
  }

  async listening(event) {
    await this.#until(() => [...this.listeners.values()].some((l) => l.event === event));
  }

  // Delivers an event to the page's current listeners of it.
  async emit(event, payload = null) {
    await this.listening(event);
    for (const [id, l] of this.listeners) {
      if (l.event !== event) continue;
      await this.page.evaluate(
        ({ handler, message }) => window.__TAVRIN_IPC__.__dispatch(handler, message),
        { handler: l.handler, message: { event, id, payload } },
      );
    }
  }

  #invoke(cmd, args) {
    let result;
    if (cmd === 'plugin:event|listen') {
      const id = this.nextListener++;
      this.listeners.set(id, { event: args.event, handler: args.handler });
      result = { ok: true, value: id };
    } else if (cmd === 'plugin:event|unlisten') {
      this.listeners.delete(args.eventId);
      result = { ok: true, value: null };
    }
    if (result) {
      this.#notify();
      return result;
    }
    const call = new Call(cmd, args);
    this.calls.push(call);
    const auto = this.auto.get(cmd);
    if (auto) {
      call.answered = true;
      call.settle(auto(args));
    }
    this.#notify();
    return call.answer;
  }

  #notify() {
    const waiting = this.changed;
    this.changed = [];
    for (const wake of waiting) wake();
  }

  async #until(test) {
    while (!test()) await new Promise((wake) => this.changed.push(wake));
  }
}

// A fresh context and page with the fake core installed; `options` go to the
// browser context (colour scheme, scale factor, reduced motion).
export async function openPage(browser, path, { label = 'main', setup, ...options } = {}) {
  const context = await browser.newContext({ viewport: { width: 420, height: 560 }, ...options });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const core = new FakeCore(page, label);
  await core.install();
  if (setup) await setup(core, page);
  await page.goto(baseUrl() + path);
  return { context, page, core, errors };
}

// One browser per test file and one page at a time: `open` replaces the
// page of the running test, which is checked for script errors and closed
// after it.
export function pageSession() {
  let browser;
  let current = null;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(() => browser?.close());
  afterEach(async () => {
    expect(current?.errors ?? []).toEqual([]);
    await current?.context.close();
    current = null;
  });
  return {
    async open(path, options) {
      current = await openPage(browser, path, options);
      return current;
    },
  };
}
