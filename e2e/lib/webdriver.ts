// A small W3C WebDriver client over fetch, enough to drive the program through WebKitWebDriver.

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

const REQUEST_TIMEOUT_MS = 90_000;

async function request<T>(method: string, url: string, body?: unknown): Promise<T> {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
  const json = (await response.json()) as { value: T & { error?: string; message?: string } };
  if (!response.ok || (json.value && typeof json.value === 'object' && 'error' in json.value && json.value.error)) {
    throw new WebDriverError(String(json.value?.error), `${method} ${url}: ${json.value?.message ?? response.status}`);
  }
  return json.value;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

// WebDriver's codes of the keys that the tests press.
export const Key = {
  Enter: '\uE007',
  Tab: '\uE004',
  ArrowRight: '\uE014',
  Control: '\uE009',
  Alt: '\uE00A',
} as const;
export type ElementRef = { [ELEMENT_KEY]: string };

export class Session {
  private constructor(
    readonly server: string,
    readonly id: string,
  ) {}

  // Starts `binary` (with `args`) under WebKitWebDriver and opens a session on its window.
  static async start(server: string, binary: string, args: string[] = []): Promise<Session> {
    const value = await request<{ sessionId: string }>('POST', `${server}/session`, {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    const session = new Session(server, value.sessionId);
    await session.call('POST', '/timeouts', { script: 60_000, pageLoad: 60_000, implicit: 0 });
    return session;
  }

  call<T>(method: string, path: string, body?: unknown): Promise<T> {
    return request<T>(method, `${this.server}/session/${this.id}${path}`, body);
  }

  // Runs `script` (a function body; its arguments are `args`) in the page and answers its value.
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.call<T>('POST', '/execute/sync', { script, args });
  }

  // Like execute, but the script answers by calling its last argument.
  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.call<T>('POST', '/execute/async', { script, args });
  }

  url(): Promise<string> {
    return this.call<string>('GET', '/url');
  }

  navigate(url: string): Promise<void> {
    return this.call<void>('POST', '/url', { url });
  }

  windowRect(): Promise<Rect> {
    return this.call<Rect>('GET', '/window/rect');
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from(await this.call<string>('GET', '/screenshot'), 'base64');
  }

  find(css: string): Promise<ElementRef> {
    return this.call<ElementRef>('POST', '/element', { using: 'css selector', value: css });
  }

  click(element: ElementRef): Promise<void> {
    return this.call<void>('POST', `/element/${element[ELEMENT_KEY]}/click`, {});
  }

  // Types `text` into the element; WebDriver's key codes (Key) stand for keys without a character.
  sendKeys(element: ElementRef, text: string): Promise<void> {
    return this.call<void>('POST', `/element/${element[ELEMENT_KEY]}/value`, { text });
  }

  async end(): Promise<void> {
    await request<void>('DELETE', `${this.server}/session/${this.id}`);
  }
}

// How long a test waits for something to happen, unless it says otherwise: long enough for a
// loaded machine with two cores. A wait returns as soon as its condition holds.
export const DEADLINE_MS = 30_000;

// Polls `probe` until it answers something other than undefined or `timeoutMs` pass.
export async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = DEADLINE_MS): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
