// A scripted back end for the page's tests. The test file mocks the bridge with
//   vi.mock('../bridge', () => import('../test/bridgeMock'));
// and calls installBackend() in beforeEach: each command answers through its handler
// (a thrown string is a rejection with that error text), every call is recorded, dialogs answer
// from a queue, and the event and drag-and-drop subscriptions are captured so that tests can send
// events. Handlers and recorded calls carry the types of commands.ts.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import * as bridge from '../bridge';
import type { CommandArgs, CommandCall, CommandName, CommandResult } from '../commands';

// A command's answer: its value, a promise of it, or a thrown error text. A handler of a command
// that answers null may answer nothing, as the back end's bodies do.
type Reply<T> = [T] extends [null] ? T | void : T;
export type Handler<K extends CommandName> = (args: CommandArgs<K>) => Reply<CommandResult<K>> | Promise<Reply<CommandResult<K>>>;

export interface Backend {
  commands: { [K in CommandName]?: Handler<K> };
  calls: CommandCall[];
  dialogAnswers: (string | string[] | null)[];
  dialogOptions: bridge.OpenDialogOptions[];
  // The page's current listener of each event.
  listeners: Map<string, (payload: unknown) => void>;
  dragDrop: ((event: bridge.DragDropEvent) => void) | null;
  dragDropSubscriptions: number;
  dragDropEnded: number;
  // Sends a back-end event to the page's listener of it.
  sendEvent(event: string, payload?: unknown): void;
  // Sends a drag-and-drop event to the page's current subscription.
  sendDrag(event: bridge.DragDropEvent): void;
  // The calls of one command, in order.
  callsOf<K extends CommandName>(cmd: K): CommandArgs<K>[];
  names(): CommandName[];
}

export function installBackend(): Backend {
  const backend: Backend = {
    commands: {},
    calls: [],
    dialogAnswers: [],
    dialogOptions: [],
    listeners: new Map(),
    dragDrop: null,
    dragDropSubscriptions: 0,
    dragDropEnded: 0,
    sendEvent: (event, payload = null) =>
      act(() => {
        backend.listeners.get(event)!(payload);
      }),
    sendDrag: (event) =>
      act(() => {
        backend.dragDrop!(event);
      }),
    callsOf: <K extends CommandName>(cmd: K) =>
      backend.calls.filter((c): c is Extract<CommandCall, { cmd: K }> => c.cmd === cmd).map((c) => c.args),
    names: () => backend.calls.map((c) => c.cmd),
  };
  vi.mocked(bridge.invoke).mockImplementation((async (cmd: CommandName, args: object = {}) => {
    backend.calls.push({ cmd, args } as CommandCall);
    const handler = backend.commands[cmd] as ((args: object) => unknown) | undefined;
    if (!handler) throw `unexpected command ${cmd}`;
    return handler(args) ?? null;
  }) as typeof bridge.invoke);
  vi.mocked(bridge.openDialog).mockImplementation(async (options) => {
    backend.dialogOptions.push(options);
    return backend.dialogAnswers.shift() ?? null;
  });
  vi.mocked(bridge.listen).mockImplementation(async (event, handler) => {
    backend.listeners.set(event, handler);
    return () => {
      backend.listeners.delete(event);
    };
  });
  vi.mocked(bridge.onDragDropEvent).mockImplementation(async (handler) => {
    backend.dragDrop = handler;
    backend.dragDropSubscriptions += 1;
    return () => {
      backend.dragDropEnded += 1;
    };
  });
  vi.mocked(bridge.mediaUrl).mockImplementation((kind, token) => `media://${kind}/${token}`);
  return backend;
}

// A command handler that fails with the given error text.
export const failWith = (text: string) => () => {
  throw text;
};

// Lets the pending promise chains of the page run to their end.
export async function settle() {
  await act(async () => {
    for (let i = 0; i < 30; i++) await Promise.resolve();
  });
}

export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
