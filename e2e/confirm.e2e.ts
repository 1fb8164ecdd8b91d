// The page's confirmation box, asked before a category is deleted, is a dialog of the program's
// own: shown beside the window, titled "Ferrolanth", with GTK's "Cancel" and "OK" buttons (in the
// language of the run: C here), each clicked on the X server as a user does. Cancel deletes
// nothing; OK deletes the category.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { findWindow, startApp, visibleWindows, xdotool } from './lib/app';
import { artifacts, type Page } from './lib/page';
import { waitFor } from './lib/webdriver';
import { openWorkingVault, type WorkingVault } from './lib/working_vault';

let app: Page;
let windowId = '';
let vault: WorkingVault;

beforeAll(async () => {
  app = await startApp();
  windowId = await findWindow('Ferrolanth');
  vault = await openWorkingVault(app, 1 << 20);
});

afterAll(async () => {
  await app?.end();
});

const categoryNames = "return [...document.querySelectorAll('.category-row .nav-item-label')].map((e) => e.textContent);";

// Clicks the category's delete button, as the user does, and answers the confirmation dialog that
// it opens: its X window, once shown beside the main window.
async function askToDelete(): Promise<{ dialog: string; clicked: Promise<void> }> {
  // The click's command ends only once the page's script has its answer: it is not waited for here.
  const clicked = app.clickOn('.category-row .icon-button.danger');
  const dialog = await waitFor('the confirmation dialog', async () =>
    visibleWindows('Ferrolanth').find((id) => id !== windowId),
  );
  return { dialog, clicked };
}

// Clicks, in the dialog, the button at `side` of its row of buttons along the bottom (GTK lays a
// message dialog's buttons side by side over its whole width: Cancel, then OK).
function clickButton(dialog: string, side: 'left' | 'right'): void {
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', dialog).split('\n').map((line) => line.split('=') as [string, string]),
  );
  const [width, height] = [Number(geometry.WIDTH), Number(geometry.HEIGHT)];
  const x = Math.round(side === 'left' ? width / 4 : (3 * width) / 4);
  xdotool('mousemove', '--window', dialog, String(x), String(height - 12));
  xdotool('click', '1');
}

describe.sequential('the confirmation of a category deletion', { shuffle: false }, () => {
  it('is a dialog titled "Ferrolanth" whose Cancel button deletes nothing', async () => {
    const { dialog, clicked } = await askToDelete();
    // Kept for a person to look at: the page's question and GTK's buttons.
    execFileSync('import', ['-window', dialog, join(artifacts, 'confirm-dialog.png')], { timeout: 30_000 });
    clickButton(dialog, 'left');
    await waitFor('the dialog to go', async () => (visibleWindows('Ferrolanth').includes(dialog) ? undefined : true));
    await clicked;
    expect(await app.call('category_list')).toEqual([expect.objectContaining({ id: vault.categoryId, name: 'Films' })]);
    expect(await app.execute<string[]>(categoryNames)).toEqual(['Films']);
  });

  it('deletes the category with its OK button', async () => {
    const { dialog, clicked } = await askToDelete();
    clickButton(dialog, 'right');
    await waitFor('the dialog to go', async () => (visibleWindows('Ferrolanth').includes(dialog) ? undefined : true));
    await clicked;
    await app.where('the category gone from the sidebar', categoryNames, (names: string[]) => names.length === 0);
    expect(await app.call('category_list')).toEqual([]);
  });
});
