// A vault for watching the window while the program works on it: one category with a photo,
// opened through the unlock form so that the gallery shows them with the category's view open, and
// a large video ready to import; with the page's labels of that work and the files it leaves.
import { createHash } from 'node:crypto';
import { createReadStream, mkdtempSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { answerNextDialogs, env } from './app';
import { makeLargeVideo, makePhoto } from './media';
import type { Page } from './page';
import { Key } from './webdriver';

export interface WorkingVault {
  vaultDir: string;
  usbDir: string;
  password: string;
  categoryId: string;
  photoId: string;
  largeVideo: string;
  origin: string; // the media listener's
}

// The import button's label, and the footer's backup status (null while there is none).
export const importLabel = "return document.querySelector('.content-header .primary-button').textContent.trim();";
export const backupStatus = "const h = document.querySelector('.sidebar-footer .hint'); return h ? h.textContent : null;";

export async function openWorkingVault(app: Page, videoBytes: number): Promise<WorkingVault> {
  const vaultDir = mkdtempSync(join(env.tmp, 'vault-'));
  const usbDir = mkdtempSync(join(env.tmp, 'usb-'));
  const files = mkdtempSync(join(env.tmp, 'files-'));
  const password = 'correct horse';
  const largeVideo = makeLargeVideo(files, videoBytes);
  const origin = await app.execute<string>('return window.__FERROLANTH__.mediaOrigin;');
  await app.call('vault_init', { vaultDir, usbDir, password });
  await app.call('vault_unlock', { vaultDir, usbDir, password });
  const categoryId = await app.call('category_create', { name: 'Films', parentId: null, confidentiality: 'NORMAL' });
  const photoId = await app.call('import_media', { categoryId, albumId: null, srcPath: makePhoto(files) });
  await app.call('vault_lock');
  // The lock's event runs the page's lock transition, which empties the password field as it
  // ends: it must be over before the form is filled.
  await app.where('the lock transition', "return !!document.querySelector('.app-root.locking');", Boolean);
  await app.where('the end of the lock transition', "return !document.querySelector('.app-root.locking');", Boolean);
  answerNextDialogs(vaultDir);
  await app.clickOn('.folder-pick');
  await app.where('the unlock form', "return !!document.querySelector('.unlock-form');", Boolean);
  answerNextDialogs(usbDir);
  await app.clickOn('.folder-pick:nth-child(2)');
  await app.where('the key folder', "return document.querySelectorAll('.folder-pick-value')[1].textContent;",
    (text: string) => text === usbDir);
  const vault = { vaultDir, usbDir, password, categoryId, photoId, largeVideo, origin };
  await unlockAgain(app, vault);
  return vault;
}

// From the unlock form, its folders kept from before a lock, to the category's view.
export async function unlockAgain(app: Page, vault: WorkingVault): Promise<void> {
  await app.typeInto('#master-password', vault.password + Key.Enter);
  await app.where('the category', "return document.querySelectorAll('.category-row').length;", (n: number) => n === 1);
  await app.clickOn('.category-row .nav-item');
  await app.where('the view', "return !!document.querySelector('.content-header');", Boolean);
}

// Imports `path` with the import button and its file dialog; resolves once the button shows
// "Import…".
export async function startImportWithTheButton(app: Page, path: string): Promise<void> {
  answerNextDialogs([path]);
  await app.clickOn('.content-header .primary-button');
  await app.where('the import label', importLabel, (label: string) => label === 'Import…');
}

export function endOfImport(app: Page): Promise<string> {
  return app.where('the end of the import', importLabel, (label: string) => label === 'Importer des fichiers', 180_000);
}

// Backs the vault up into `dest` with the footer's button and its folder dialog; resolves once the
// footer shows "Sauvegarde en cours…".
export async function startBackupWithTheButton(app: Page, dest: string): Promise<void> {
  answerNextDialogs(dest);
  await app.clickOn('.utility-row button[title="Sauvegarder le coffre"]');
  await app.where('the backup status', backupStatus, (text: string | null) => text === 'Sauvegarde en cours…');
}

// The name of the backup folder, once the footer says the backup is made.
export async function endOfBackup(app: Page): Promise<string> {
  const done = await app.where('the end of the backup', backupStatus,
    (text: string | null) => text !== null && text.startsWith('Sauvegarde créée : '), 180_000);
  return done!.slice('Sauvegarde créée : '.length);
}

// The files under `root`, as paths relative to it.
export function filesOf(root: string): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else out.push(relative(root, path));
    }
  };
  walk(root);
  return out;
}

export function treeBytes(root: string): number {
  return filesOf(root).reduce((sum, f) => sum + statSync(join(root, f)).size, 0);
}

function sha256(path: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path)
      .on('data', (chunk) => hash.update(chunk))
      .on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

// The files of `source` that `copy` lacks, and those whose bytes differ.
export async function sameTree(source: string, copy: string): Promise<{ missing: string[]; differing: string[] }> {
  const missing: string[] = [];
  const differing: string[] = [];
  for (const file of filesOf(source)) {
    let copied: string;
    try {
      copied = await sha256(join(copy, file));
    } catch {
      missing.push(file);
      continue;
    }
    if (copied !== (await sha256(join(source, file)))) differing.push(file);
  }
  return { missing, differing };
}
