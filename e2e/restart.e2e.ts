// What the page stores in local storage is still there after the program is closed and started
// again: the site data lives in the user's data folder.
import { describe, expect, it } from 'vitest';
import { startApp } from './lib/app';
import { waitFor } from './lib/webdriver';

describe('local storage', () => {
  it('survives a restart of the program', async () => {
    const value = `e2e-${Date.now()}`;
    const first = await startApp();
    await first.execute("localStorage.setItem('ferrolanth.e2e', arguments[0]); return null;", [value]);
    await first.end();

    const second = await startApp();
    try {
      // The previous program's storage process may still be writing as the new one starts.
      const stored = await waitFor('the stored value', async () => {
        const v = await second.execute<string | null>("return localStorage.getItem('ferrolanth.e2e');");
        if (v === value) return v;
        await second.navigate('ferrolanth://localhost/index.html');
        return undefined;
      });
      expect(stored).toBe(value);
    } finally {
      await second.end();
    }
  });
});
