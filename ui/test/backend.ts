// A scripted back end for the page's tests. The test file mocks the bridge with
//   vi.mock('../bridge', () => import('../test/bridgeMock'));
// and calls installBackend() in beforeEach: each command answers through its handler
// (a thrown string is a rejection with that error text), every call is recorded, dialogs answer
// from a queue, and the drag-and-drop subscription is captured so that tests can send events.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import * as bridge from '../bridge';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Backend {
  commands: Record<string, Handler>;
  calls: { cmd: string; args: Record<string, unknown> }[];
  dialogAnswers: (string | string[] | null)[];
  dialogOptions: bridge.OpenDialogOptions[];
  dragDrop: ((event: bridge.DragDropEvent) => void) | null;
  dragDropSubscriptions: number;
  dragDropEnded: number;
  // Sends a drag-and-drop event to the page's current subscription.
  sendDrag(event: bridge.DragDropEvent): void;
  // The calls of one command, in order.
  callsOf(cmd: string): Record<string, unknown>[];
  names(): string[];
}

export function installBackend(): Backend {
  const backend: Backend = {
    commands: {},
    calls: [],
    dialogAnswers: [],
    dialogOptions: [],
    dragDrop: null,
    dragDropSubscriptions: 0,
    dragDropEnded: 0,
    sendDrag: (event) =>
      act(() => {
        backend.dragDrop!(event);
      }),
    callsOf: (cmd) => backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    names: () => backend.calls.map((c) => c.cmd),
  };
  vi.mocked(bridge.invoke).mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    backend.calls.push({ cmd, args });
    const handler = backend.commands[cmd];
    if (!handler) throw `unexpected command ${cmd}`;
    return handler(args);
  });
  vi.mocked(bridge.openDialog).mockImplementation(async (options) => {
    backend.dialogOptions.push(options);
    return backend.dialogAnswers.shift() ?? null;
  });
  vi.mocked(bridge.listen).mockImplementation(async () => () => {});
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
