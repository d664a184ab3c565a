// A headless Chromium driven over the DevTools protocol, for the web page's
// tests and benchmark: Debian's chromium and nodejs, nothing else. The
// protocol runs over a pipe (--remote-debugging-pipe: Chromium reads
// commands on descriptor 3 and writes on 4, each message ending in a NUL
// byte), which needs no WebSocket client and no free port.
import {spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Browser {
  static async launch({width = 1400, height = 1800} = {}) {
    const profile = mkdtempSync(join(tmpdir(), 'tz4-web-browser-'));
    const chromium = process.env.TZ4_CHROMIUM || 'chromium';
    const child = spawn(chromium, [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--hide-scrollbars',
      '--remote-debugging-pipe', '--user-data-dir=' + profile,
      '--window-size=' + width + ',' + height, 'about:blank',
    ], {stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe']});
    child.stderr.resume();
    const browser = new Browser(child, profile);
    browser.connect(child.stdio[3], child.stdio[4]);
    await browser.send('Target.getTargets');
    return browser;
  }

  constructor(child, profile) {
    this.child = child;
    this.profile = profile;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = [];
  }

  connect(input, output) {
    this.input = input;
    let pending = '';
    output.setEncoding('utf8');
    output.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\0')) >= 0) {
        this.receive(JSON.parse(pending.slice(0, end)));
        pending = pending.slice(end + 1);
      }
    });
  }

  receive(message) {
    if (message.id && this.waiting.has(message.id)) {
      const {resolve, reject} = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
    } else if (message.method) {
      for (const listener of this.listeners) listener(message);
    }
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = {id, method, params};
    if (sessionId) message.sessionId = sessionId;
    this.input.write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => this.waiting.set(id, {resolve, reject}));
  }

  // A new page at `url`; its console messages and exceptions go to
  // `page.console`.
  async open(url) {
    const {targetId} = await this.send('Target.createTarget', {url: 'about:blank'});
    const {sessionId} = await this.send('Target.attachToTarget', {targetId, flatten: true});
    const page = new Page(this, sessionId);
    this.listeners.push((message) => {
      if (message.sessionId !== sessionId) return;
      if (message.method === 'Runtime.consoleAPICalled') {
        page.console.push(message.params.args.map((a) => a.value ?? a.description).join(' '));
      } else if (message.method === 'Runtime.exceptionThrown') {
        page.console.push('exception: ' + JSON.stringify(message.params.exceptionDetails));
      }
    });
    await page.send('Runtime.enable');
    await page.send('Page.enable');
    await page.send('Page.navigate', {url});
    return page;
  }

  async close() {
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.input.end();
    this.child.kill('SIGTERM');
    await exited;
    // Chromium's helpers may still be writing into the profile as it ends.
    try {
      rmSync(this.profile, {recursive: true, force: true, maxRetries: 10, retryDelay: 100});
    } catch { /* a leftover in the temporary folder is no test's failure */ }
  }
}

export class Page {
  constructor(browser, sessionId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.console = [];
  }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  async evaluate(expression) {
    const result = await this.send('Runtime.evaluate', {expression, returnByValue: true, awaitPromise: true});
    if (result.exceptionDetails) throw new Error('evaluate ' + expression + ': ' + result.exceptionDetails.text);
    return result.result.value;
  }

  // Polls `expression` until it is truthy; its value, or null after
  // `timeoutMs`.
  async waitFor(expression, timeoutMs) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.evaluate(expression).catch(() => null);
      if (value) return value;
      if (Date.now() > end) return null;
      await sleep(20);
    }
  }

  async screenshot() {
    const {data} = await this.send('Page.captureScreenshot', {format: 'png', captureBeyondViewport: true});
    return Buffer.from(data, 'base64');
  }
}
