// The page's only door to the native program. The shell injects one global object,
// window.__FERROLANTH__, at document start; every other module of the page goes through the
// functions below and never touches the global itself.
import type { ArgsOf, CommandName, CommandResult } from './commands';

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

// What the shell injects. Every method returns a promise; a rejected call rejects with the error
// text (a string) unchanged.
export interface FerrolanthGlobal {
  // One of the program's commands, or a plugin command "plugin:<name>|<command>" checked against
  // the window's capability.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves to the operation that ends the subscription.
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => void>;
  onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<() => void>;
  // The origin under which the web view reaches the `media` scheme, e.g. "http://127.0.0.1:40123".
  mediaOrigin: string;
}

declare global {
  interface Window {
    __FERROLANTH__?: FerrolanthGlobal;
    // Given to the application's page by the web process: a full collection of its script heap,
    // synchronous (a few hundred milliseconds after a long browse).
    __FERROLANTH_COLLECT__?: () => void;
  }
}

function native(): FerrolanthGlobal {
  const g = window.__FERROLANTH__;
  if (!g) throw new Error('bridge unavailable');
  return g;
}

// One of the program's commands with its arguments (commands.ts); resolves with its answer or
// rejects with its error text.
export function invoke<K extends CommandName>(cmd: K, ...[args = {}]: ArgsOf<K>): Promise<CommandResult<K>> {
  return native().invoke(cmd, args) as Promise<CommandResult<K>>;
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return native().listen(event, (e) => handler(e.payload));
}

export function onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<() => void> {
  return native().onDragDropEvent(handler);
}

// A folder choice answers its path or null; a file choice with `multiple` answers a list, a single
// path or null when cancelled.
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return native().invoke('plugin:dialog|open', { options }) as Promise<string | string[] | null>;
}

export function mediaUrl(kind: 'thumb' | 'stream', token: string): string {
  return `${native().mediaOrigin}/${kind}/${token}`;
}

// Collects the page's garbage now, where the web process offers it; does nothing elsewhere.
export function collectGarbage(): void {
  window.__FERROLANTH_COLLECT__?.();
}
