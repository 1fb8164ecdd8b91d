// The native dialogs leave nothing in GTK's list of recently used files: after the vault folder,
// the key folder and a file to import have been chosen through the real dialogs, no
// "recently-used.xbel" names any of them (file managers show that list under "Recent", and it
// would say where the key file lives).
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chooseInRealDialog, env, startApp, typeIntoRealDialog, mappedWindows, xdotool } from './lib/app';
import { makePhoto } from './lib/media';
import type { Page } from './lib/page';
import { Key, waitFor } from './lib/webdriver';

let app: Page;

beforeAll(async () => {
  app = await startApp();
  writeFileSync(env.dialogAnswers, '');
});

afterAll(async () => {
  await app?.end();
});

const folderValues = "return [...document.querySelectorAll('.folder-pick-value')].map((v) => v.textContent);";

describe('the real dialogs', () => {
  it('record no chosen folder or file in the recently used files', async () => {
    const vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
    const usbDir = mkdtempSync(join(env.tmp, 'usb-'));
    const photo = makePhoto(mkdtempSync(join(env.tmp, 'files-')));
    // A vault with a category to import into, locked again: the form then opens it.
    await app.call('vault_init', { vaultDir, usbDir, password: 'correct horse' });
    await app.call('vault_unlock', { vaultDir, usbDir, password: 'correct horse' });
    await app.call('category_create', { name: 'Voyages', parentId: null, confidentiality: 'NORMAL' });
    await app.call('vault_lock');
    await app.where('the end of the lock transition', "return !document.querySelector('.app-root.locking');", Boolean);
    await app.clickOn('.folder-pick');
    await chooseInRealDialog('Dossier du coffre', vaultDir, async () => {
      const values = await app.execute<string[]>(folderValues);
      return values[0] === vaultDir ? true : undefined;
    });
    await app.clickOn('.folder-pick:nth-child(2)');
    await chooseInRealDialog('Clé USB', usbDir, async () => {
      const values = await app.execute<string[]>(folderValues);
      return values[1] === usbDir ? true : undefined;
    });
    await app.typeInto('#master-password', 'correct horse' + Key.Enter);
    await app.where('the category', "return document.querySelectorAll('.category-row').length;", (n: number) => n === 1);
    await app.clickOn('.category-row .nav-item');
    await app.where('the category view', "return !!document.querySelector('.content-header .primary-button');", Boolean);
    // The import's dialog has no title of its own: GTK names it after the application, as the
    // window is named.
    const before = mappedWindows();
    await app.clickOn('.content-header .primary-button');
    const dialog = await waitFor('the file dialog', async () =>
      [...mappedWindows()].find((id) => !before.has(id) && xdotool('getwindowname', id) === 'Ferrolanth'),
    );
    await typeIntoRealDialog(dialog, photo, async () =>
      (await app.execute<number>("return document.querySelectorAll('.media-tile').length;")) === 1 ? true : undefined,
    );
    // GTK would have written its list within a moment of each choice; the import took longer.
    for (const list of [join(env.dataHome, 'recently-used.xbel'), join(env.home, '.local/share/recently-used.xbel')]) {
      const text = existsSync(list) ? readFileSync(list, 'utf8') : '';
      for (const chosen of [vaultDir, usbDir, photo]) expect(text, list).not.toContain(encodeURI(chosen));
    }
  }, 120_000);
});
