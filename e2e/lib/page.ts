// The program's window as the end-to-end tests drive it: the WebDriver session of one started
// program (startApp in app.ts), with what the tests do to its page: type, click, press keys, wait
// for what the page shows, keep a screenshot, and call the back end through the page's bridge.
// Every e2e file drives the window through one of these and nothing else.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { ArgsOf, CommandName, CommandResult } from '../../ui/commands';
import { type ElementRef, type Rect, type Session, waitFor } from './webdriver';

// Screenshots kept by the tests (git-ignored).
export const artifacts = join(import.meta.dirname, '..', 'artifacts');

// What one call through the bridge gave: its value (null for none) or its error text.
export type Outcome = { ok: unknown } | { err: string };

export class Page {
  constructor(readonly session: Session) {}

  // Runs `script` (a function body; its arguments are `args`) in the page and answers its value.
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.session.execute<T>(script, args);
  }

  // Like execute, but the script answers by calling its last argument.
  executeAsync<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.session.executeAsync<T>(script, args);
  }

  find(css: string): Promise<ElementRef> {
    return this.session.find(css);
  }

  // Clicks an element; the click returns at once, whatever the page then does.
  click(element: ElementRef): Promise<void> {
    return this.session.click(element);
  }

  async clickOn(css: string): Promise<void> {
    await this.session.click(await this.session.find(css));
  }

  // Types `text` into the element matched by `css` (WebDriver key codes such as Key.Enter included).
  async typeInto(css: string, text: string): Promise<void> {
    await this.session.sendKeys(await this.session.find(css), text);
  }

  // Presses and releases each key in turn, wherever the focus is.
  async pressKeys(...keys: string[]): Promise<void> {
    await this.session.call('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: keys.flatMap((value) => [
            { type: 'keyDown', value },
            { type: 'keyUp', value },
          ]),
        },
      ],
    });
  }

  // Answers a page query (a script body) once `accept` holds; a time-out names the last answer.
  async where<T>(what: string, script: string, accept: (value: T) => boolean, timeoutMs?: number): Promise<T> {
    let last: T | undefined;
    try {
      return await waitFor(
        what,
        async () => {
          last = await this.session.execute<T>(script);
          return accept(last) ? last : undefined;
        },
        timeoutMs,
      );
    } catch (error) {
      throw new Error(`${String(error)}; the page answered ${JSON.stringify(last)}`);
    }
  }

  // Keeps a screenshot of the window in artifacts/. The web view's snapshot can trail the page by
  // a frame or two: snapshots are taken, once the page has drawn two frames, until one repeats the
  // one before, and that one is kept; a page that never stops moving (a spinning ring) keeps the
  // sixth. WebKit takes a snapshot only after the page's next drawing, and a page drawn without
  // compositing (no render node) draws nothing while nothing on it changes: meanwhile a pixel of
  // the page turns from one transparent colour to another at every frame, which draws it again
  // and looks the same.
  async keepScreenshot(name: string): Promise<void> {
    await this.session.execute(
      `const mark = document.createElement('div');
       mark.id = 'e2e-redraw-mark';
       mark.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none;';
       document.documentElement.appendChild(mark);
       let frame = 0;
       const turn = () => {
         if (!mark.isConnected) return;
         mark.style.background = frame++ % 2 ? 'rgba(0, 0, 255, 0)' : 'rgba(255, 0, 0, 0)';
         requestAnimationFrame(turn);
       };
       turn();`,
    );
    try {
      await this.session.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));');
      let last = await this.session.screenshot();
      for (let taken = 1; taken < 6; taken += 1) {
        const next = await this.session.screenshot();
        const settled = next.equals(last);
        last = next;
        if (settled) break;
      }
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, name), last);
    } finally {
      await this.session.execute("document.getElementById('e2e-redraw-mark')?.remove();");
    }
  }

  // One call through window.__FERROLANTH__.invoke, as the page makes it, with any name and
  // arguments (also those the back end refuses).
  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Outcome> {
    return this.session.executeAsync<Outcome>(
      `const [cmd, args, done] = arguments;
       window.__FERROLANTH__.invoke(cmd, args).then(
         (value) => done({ ok: value === undefined ? null : value }),
         (error) => done({ err: typeof error === 'string' ? error : 'not a string: ' + String(error) }));`,
      [cmd, args],
    );
  }

  // The value of a call of one of the page's commands that must succeed; throws with its error text.
  async call<K extends CommandName>(cmd: K, ...[args = {}]: ArgsOf<K>): Promise<CommandResult<K>> {
    const outcome = await this.invoke(cmd, args);
    if ('err' in outcome) throw new Error(`${cmd} failed: ${outcome.err}`);
    return outcome.ok as CommandResult<K>;
  }

  url(): Promise<string> {
    return this.session.url();
  }

  navigate(url: string): Promise<void> {
    return this.session.navigate(url);
  }

  windowRect(): Promise<Rect> {
    return this.session.windowRect();
  }

  // Closes the window: the program exits.
  end(): Promise<void> {
    return this.session.end();
  }
}
