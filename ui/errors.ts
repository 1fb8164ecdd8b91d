// A rejected call of the bridge carries the back end's error text as a string; the page shows it
// unchanged. Anything else that rejects (a script error) is shown by its message.
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
