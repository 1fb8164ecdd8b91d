// The page's bridge over the script that the shell injects at document start, with a stand-in for
// the native "ipc" message handler: what each call sends, and how answers and events come back.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import injected from '../app/src/shell/scripts/bridge.js?raw';
import { invoke, listen, mediaUrl, onDragDropEvent, openDialog, type DragDropEvent } from './bridge';
import { untilDeadline } from './test/deadline';

type Message = { cmd: string; payload: string };
// The native side's answer to one message: the reply text, or a thrown error (a failed delivery).
let answer: (message: Message) => string | Promise<string>;
let sent: Message[];

declare global {
  interface Window {
    __FERROLANTH_IPC__: {
      deliver(name: string, payloadJson: string, ids: number[]): void;
      held(id: string, text: string | undefined, error?: string): void;
    };
  }
}

beforeAll(() => {
  Object.assign(window, {
    webkit: {
      messageHandlers: {
        ipc: {
          postMessage: async (message: Message) => {
            sent.push(message);
            return answer(message);
          },
        },
      },
    },
  });
  new Function(`return (\n${injected}\n);`)()({ mediaOrigin: 'http://127.0.0.1:40123' });
});

beforeEach(() => {
  sent = [];
  answer = () => '{"ok":null}';
});

const args = (m: Message) => JSON.parse(m.payload) as Record<string, unknown>;

describe('bridge: commands', () => {
  it('sends the name and one JSON object of arguments, an empty one when there are none', async () => {
    await invoke('vault_lock');
    await invoke('vault_unlock', { vaultDir: '/v', usbDir: '/k', password: ' ' });
    expect(sent.map((m) => [m.cmd, args(m)])).toEqual([
      ['vault_lock', {}],
      ['vault_unlock', { vaultDir: '/v', usbDir: '/k', password: ' ' }],
    ]);
  });

  it.each([
    ['a value', '{"ok":[{"id":"a","media_count":2}]}', { resolves: [{ id: 'a', media_count: 2 }] }],
    ['null', '{"ok":null}', { resolves: null }],
    ['an error text, unchanged', '{"err":"coffre verrouillé"}', { rejects: 'coffre verrouillé' }],
  ] as const)('answers %s', async (_, reply, outcome) => {
    answer = () => reply;
    const call = invoke('category_list');
    if ('resolves' in outcome) await expect(call).resolves.toEqual(outcome.resolves);
    else await expect(call).rejects.toBe(outcome.rejects);
  });

  it('rejects with the text of a failed delivery', async () => {
    answer = () => {
      throw new Error('the call ended without an answer');
    };
    await expect(invoke('vault_lock')).rejects.toBe('the call ended without an answer');
  });

  it('opens the folder dialog through the dialog plugin with its options', async () => {
    answer = () => '{"ok":"/media/key"}';
    await expect(openDialog({ title: 'Clé USB', directory: true, multiple: false })).resolves.toBe('/media/key');
    expect(sent[0]!.cmd).toBe('plugin:dialog|open');
    expect(args(sent[0]!)).toEqual({ options: { title: 'Clé USB', directory: true, multiple: false } });
  });

  it('builds media addresses under the media origin', () => {
    expect(mediaUrl('thumb', 'ab12')).toBe('http://127.0.0.1:40123/thumb/ab12');
    expect(mediaUrl('stream', 'ab12')).toBe('http://127.0.0.1:40123/stream/ab12');
  });
});

// Large values go to the page beside the reply, which names them: {"push": id}, the value's JSON
// text (in ASCII) handed to the bridge just before the reply by the web process's extension.
describe('bridge: large answers', () => {
  // The text of the engine's refusal to parse `text`, which the call rejects with.
  const parseFailure = (text: string) => {
    try {
      JSON.parse(text);
    } catch (error) {
      return (error as SyntaxError).message;
    }
    throw new Error(`${text} parses`);
  };
  // What the native side's ASCII form of a JSON text is: every character past U+007F escaped.
  const ascii = (text: string) => text.replace(/[\u0080-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  const media = [
    { id: 'a', name: 'Été à Étretat — « vagues »', tags: [{ id: 't', name: 'Noël' }] },
    { id: 'b', name: 'emoji \u{1F600} and \u2028 and "quotes" \\ back', tags: [] },
    { id: 'c', name: null, tags: [] },
  ];

  // A listing of well over the size from which the native side hands answers over beside the
  // reply (about 0.6 MB in ASCII), every name past ASCII.
  const large = Array.from({ length: 3000 }, (_, k) => ({
    id: `m${k}`,
    name: `${media[k % 2]!.name} n°${k} ${'日本'.repeat(k % 5)}`,
    rating: k % 6,
    favorite: k % 2 === 0,
    thumbnail_path: k % 2 === 0 ? `t/${k}` : null,
    tags: k % 3 === 0 ? [{ id: `t${k % 7}`, name: `étiquette ${k % 7} \u{1F3D4}` }] : [],
  }));

  it('takes a value carried in the reply, and an error text, as they are', async () => {
    answer = () => '{"err":"coffre verrouillé"}';
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe('coffre verrouillé');
    answer = () => '{"ok":[]}';
    await expect(invoke('media_list', { categoryId: 'x' })).resolves.toEqual([]);
  });

  // The extension's hand-over: the text as a string, or the text of its failure.
  const push = (id: string, text: string) => window.__FERROLANTH_IPC__.held(id, text);

  // Two listings asked at once whose replies are held until the test gives them, in any order.
  const twoCallsOutstanding = async () => {
    const replies: ((text: string) => void)[] = [];
    answer = () => new Promise<string>((resolve) => replies.push(resolve));
    const first = invoke('media_list', { categoryId: '0' });
    const second = invoke('media_list', { categoryId: '1' });
    await vi.waitFor(() => expect(replies).toHaveLength(2), untilDeadline);
    return { first, second, replies };
  };

  it.each([
    ['a listing with names past ASCII', media],
    ['a large listing with names past ASCII', large],
    ['a lone string with a surrogate pair and a line separator', '\u{1F600}\u2028«»'],
    ['numbers, booleans, null and nesting', { n: -1.5e-7, big: 2 ** 53, t: true, f: false, z: null, deep: [[{ a: [] }]] }],
    ['an empty list', []],
  ] as const)('resolves %s handed over beside the reply with the value the reply carries', async (_, value) => {
    answer = () => JSON.stringify({ ok: value });
    const carried = await invoke('media_list', { categoryId: 'x' });
    const id = `push-${JSON.stringify(value).length}`;
    answer = () => {
      push(id, ascii(JSON.stringify(value)));
      return JSON.stringify({ push: id });
    };
    const pushed = await invoke('media_list', { categoryId: 'x' });
    expect(pushed).toEqual(carried);
    expect(pushed).toEqual(value);
  });

  it('waits for a value handed over after its reply', async () => {
    answer = () => {
      setTimeout(() => push('late', ascii(JSON.stringify(large))), 20);
      return JSON.stringify({ push: 'late' });
    };
    await expect(invoke('media_list', { categoryId: 'x' })).resolves.toEqual(large);
  });

  it('takes each handed-over value once: a second reply naming it, or the value handed over again, gets nothing', async () => {
    answer = () => {
      push('once', '[1]');
      return JSON.stringify({ push: 'once' });
    };
    await expect(invoke('media_list', { categoryId: 'x' })).resolves.toEqual([1]);
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe('the answer is no longer held');
    answer = () => JSON.stringify({ push: 'once' });
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe('the answer is no longer held');
  });

  it('rejects with a text when the extension could not read the answer or its text is not JSON', async () => {
    answer = () => {
      window.__FERROLANTH_IPC__.held('unread', undefined, 'the answer could not be read');
      return JSON.stringify({ push: 'unread' });
    };
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe('the answer could not be read');
    answer = () => {
      push('cut', '[{"truncated');
      return JSON.stringify({ push: 'cut' });
    };
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe(parseFailure('[{"truncated'));
  });

  it('answers two calls outstanding at once each with the value handed over under its id', async () => {
    const { first, second, replies } = await twoCallsOutstanding();
    push('b', '["second"]');
    replies[1]!(JSON.stringify({ push: 'b' }));
    await expect(second).resolves.toEqual(['second']);
    push('a', '["first"]');
    replies[0]!(JSON.stringify({ push: 'a' }));
    await expect(first).resolves.toEqual(['first']);
  });

  // A long list as the native side hands it over in parts: the ASCII texts of arrays of its items,
  // `sizes` items each, the rest in the last one.
  const inParts = (list: readonly unknown[], sizes: number[]) => {
    const texts: string[] = [];
    let start = 0;
    for (const size of sizes) {
      texts.push(ascii(JSON.stringify(list.slice(start, start + size))));
      start += size;
    }
    texts.push(ascii(JSON.stringify(list.slice(start))));
    return texts;
  };
  const reply = (id: string, parts: number) => JSON.stringify({ push: id, parts });

  it.each([
    ['parts of even size', [1000, 1000]],
    ['parts of uneven size and an empty last one', [1, 2998, 1]],
    ['one part and the rest', [2999]],
  ])('resolves a large listing handed over in %s with the value the reply carries', async (_, sizes) => {
    answer = () => JSON.stringify({ ok: large });
    const carried = await invoke('media_list', { categoryId: 'x' });
    const id = `parts-${sizes.join('-')}`;
    answer = () => {
      const texts = inParts(large, sizes);
      for (const text of texts) push(id, text);
      return reply(id, texts.length);
    };
    const joined = await invoke('media_list', { categoryId: 'x' });
    expect(joined).toEqual(carried);
    expect(joined).toEqual(large);
  });

  it('parses each part as it comes, before the reply, and waits for the parts still to come', async () => {
    const texts = inParts(large, [1000, 1000]);
    const parsed: number[] = [];
    const parse = JSON.parse;
    JSON.parse = (text: string, ...rest) => {
      const value = parse(text, ...rest);
      if (Array.isArray(value)) parsed.push(value.length);
      return value;
    };
    try {
      let answerReply!: (text: string) => void;
      answer = () => new Promise<string>((resolve) => (answerReply = resolve));
      const call = invoke('media_list', { categoryId: 'x' });
      await vi.waitFor(() => expect(answerReply).toBeDefined(), untilDeadline);
      push('early', texts[0]!);
      expect(parsed).toEqual([1000]);
      answerReply(reply('early', 3));
      await new Promise((resolve) => setTimeout(resolve, 10));
      push('early', texts[1]!);
      push('early', texts[2]!);
      await expect(call).resolves.toEqual(large);
      expect(parsed).toEqual([1000, 1000, 1000]);
    } finally {
      JSON.parse = parse;
    }
  });

  it('keeps the parts of a slow listing as long as each comes within an answer\'s lifetime of the last', async () => {
    vi.useFakeTimers();
    try {
      const texts = inParts(large, [1000, 1000]);
      for (const text of texts) {
        push('slow', text);
        vi.advanceTimersByTime(20_000);
      }
      answer = () => reply('slow', 3);
      await expect(invoke('media_list', { categoryId: 'x' })).resolves.toEqual(large);

      // Left unread for a whole lifetime after its last part, a listing is forgotten.
      push('unread', texts[0]!);
      vi.advanceTimersByTime(30_001);
      answer = () => reply('unread', 1);
      const outcome = invoke('media_list', { categoryId: 'x' }).catch((error: unknown) => error);
      await vi.advanceTimersByTimeAsync(30_001);
      expect(await outcome).toBe('the answer is no longer held');
    } finally {
      vi.useRealTimers();
    }
  });

  it('rejects with the error text of a listing that failed after its parts, and forgets them', async () => {
    answer = () => {
      for (const text of inParts(large, [1000]).slice(0, 1)) push('failed', text);
      return JSON.stringify({ err: 'coffre verrouillé', drop: 'failed' });
    };
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe('coffre verrouillé');
    // Nothing of them is left to take: neither what came nor what comes after.
    answer = () => {
      push('failed', '[1]');
      return reply('failed', 1);
    };
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe('the answer is no longer held');
  });

  it.each([
    ['a part that the extension could not read', (id: string) => window.__FERROLANTH_IPC__.held(id, undefined, 'the answer could not be read'), 'the answer could not be read'],
    ['a part that is not JSON', (id: string) => push(id, '[{"cut'), parseFailure('[{"cut')],
    ['a part that is no array', (id: string) => push(id, '{"a":1}'), 'the answer could not be read'],
  ] as const)('rejects a listing in parts with a text for %s', async (_, spoil, text) => {
    const id = `spoilt: ${_}`;
    answer = () => {
      const texts = inParts(large, [1000, 1000]);
      push(id, texts[0]!);
      spoil(id);
      push(id, texts[2]!);
      return reply(id, 3);
    };
    await expect(invoke('media_list', { categoryId: 'x' })).rejects.toBe(text);
  });

  it('answers two listings outstanding at once, their parts interleaved, each with its own items', async () => {
    const { first, second, replies } = await twoCallsOutstanding();
    const a = inParts(large.slice(0, 1500), [500, 500]);
    const b = inParts(large.slice(1500), [700]);
    push('first', a[0]!);
    push('second', b[0]!);
    push('first', a[1]!);
    push('second', b[1]!);
    replies[1]!(reply('second', 2));
    await expect(second).resolves.toEqual(large.slice(1500));
    push('first', a[2]!);
    replies[0]!(reply('first', 3));
    await expect(first).resolves.toEqual(large.slice(0, 1500));
  });
});

describe('bridge: events', () => {
  it('hands each delivered event to its listener until the subscription ends', async () => {
    const payloads: unknown[] = [];
    const end = await listen('vault-locked', (payload) => payloads.push(payload));
    const subscribe = sent[0]!;
    expect(subscribe.cmd).toBe('plugin:event|listen');
    const id = args(subscribe).handler as number;
    expect(args(subscribe)).toMatchObject({ event: 'vault-locked' });

    window.__FERROLANTH_IPC__.deliver('vault-locked', 'null', [id]);
    window.__FERROLANTH_IPC__.deliver('other-event', 'null', [id]);
    expect(payloads).toEqual([null]);

    end();
    expect(sent[1]!.cmd).toBe('plugin:event|unlisten');
    expect(args(sent[1]!)).toEqual({ event: 'vault-locked', eventId: id });
    window.__FERROLANTH_IPC__.deliver('vault-locked', 'null', [id]);
    expect(payloads).toEqual([null]);
  });

  it('a listener that throws does not keep the next one from its event', async () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    await listen('vault-locked', () => {
      throw new Error('listener failure');
    });
    await listen('vault-locked', () => seen.push('second'));
    const ids = sent.map((m) => args(m).handler as number);
    window.__FERROLANTH_IPC__.deliver('vault-locked', 'null', ids);
    expect(seen).toEqual(['second']);
    expect(() => vi.runAllTimers()).toThrow('listener failure');
    vi.useRealTimers();
  });

  it('turns the four drag events into enter, over, drop and leave', async () => {
    const events: DragDropEvent[] = [];
    await onDragDropEvent((e) => events.push(e));
    const idOf = (name: string) => args(sent.find((m) => args(m).event === name)!).handler as number;
    const position = { x: 5, y: 7 };
    const send = (name: string, payload: unknown) =>
      window.__FERROLANTH_IPC__.deliver(name, JSON.stringify(payload), [idOf(name)]);
    send('ferrolanth://drag-enter', { paths: ['/a.jpg'], position });
    send('ferrolanth://drag-over', { position });
    send('ferrolanth://drag-drop', { paths: ['/a.jpg', '/b.mp4'], position });
    send('ferrolanth://drag-leave', null);
    expect(events).toEqual([
      { type: 'enter', paths: ['/a.jpg'], position },
      { type: 'over', position },
      { type: 'drop', paths: ['/a.jpg', '/b.mp4'], position },
      { type: 'leave' },
    ]);
  });
});
