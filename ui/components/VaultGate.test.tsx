import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../bridge';
import { type Backend, deferred, failWith, installBackend, settle } from '../test/backend';
import { VaultGate } from './VaultGate';

vi.mock('../bridge', () => import('../test/bridgeMock'));

let backend: Backend;

beforeEach(() => {
  vi.useFakeTimers();
  backend = installBackend();
  // The gallery loads its lists once it is shown.
  backend.commands.category_list = () => [];
  backend.commands.tag_list = () => [];
});

afterEach(() => {
  vi.useRealTimers();
});

// Interactions go through fireEvent: user-event waits on timers of its own, which the fake
// clock of these tests would never run.
function click(element: HTMLElement) {
  fireEvent.click(element);
}

function type(field: HTMLInputElement, text: string) {
  fireEvent.change(field, { target: { value: field.value + text } });
}

function elapse(ms: number) {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

const vaultButton = () => screen.getByRole('button', { name: /Dossier du coffre/ });
const usbButton = () => screen.getByRole('button', { name: /Clé USB/ });
const passwordField = () => screen.getByLabelText(/Mot de passe maître/) as HTMLInputElement;
const submitButton = () => document.querySelector('.primary-button') as HTMLButtonElement;
const card = () => document.querySelector('.lock-card') as HTMLElement;
const appRoot = () => document.querySelector('.app-root') as HTMLElement;
const errorLine = () => document.querySelector('.unlock-form .error');

async function chooseVault(path: string, initialized: boolean) {
  backend.commands.vault_is_initialized = () => initialized;
  backend.dialogAnswers.push(path);
  click(vaultButton());
  await settle();
}

async function chooseUsb(path: string) {
  backend.dialogAnswers.push(path);
  click(usbButton());
  await settle();
}

async function submitPassword(password: string) {
  if (password) type(passwordField(), password);
  click(submitButton());
  await settle();
}

// A fresh gate with both folders chosen.
async function showForm(vaultDir: string, initialized: boolean) {
  render(<VaultGate />);
  await chooseVault(vaultDir, initialized);
  await chooseUsb('/media/key');
}

// From a fresh gate to the gallery of an existing vault.
async function openVault() {
  await showForm('/vaults/alpha', true);
  backend.commands.vault_unlock = () => null;
  await submitPassword('secret');
  elapse(420);
  await settle();
  expect(document.querySelector('.gallery-shell')).toBeInTheDocument();
}

describe('VaultGate: choosing the folders', () => {
  it('starts at the folder choice, calls nothing and keeps the key-folder button disabled until a vault folder is chosen', async () => {
    render(<VaultGate />);
    await settle();
    expect(screen.getByText('Non sélectionné')).toBeInTheDocument();
    expect(screen.getByText('Non sélectionnée')).toBeInTheDocument();
    expect(usbButton()).toBeDisabled();
    expect(document.querySelector('.unlock-form')).toBeNull();
    expect(backend.calls).toEqual([]);

    await chooseVault('/vaults/alpha', false);
    expect(usbButton()).toBeEnabled();
    expect(backend.dialogOptions[0]).toMatchObject({ title: 'Dossier du coffre', directory: true });
    expect(backend.calls).toEqual([{ cmd: 'vault_is_initialized', args: { vaultDir: '/vaults/alpha' } }]);
  });

  it('asks the back end whether the folder holds a vault and sets the phase from the answer', async () => {
    render(<VaultGate />);
    await chooseVault('/vaults/new', false);
    expect(document.querySelector('.warning')).toHaveTextContent(/^Aucun coffre n'existe ici\./);
    expect(submitButton()).toHaveTextContent('Initialiser le coffre');

    await chooseVault('/vaults/old', true);
    expect(document.querySelector('.warning')).toBeNull();
    expect(submitButton()).toHaveTextContent('Déverrouiller');
  });

  it('keeps the previous folder when a dialog is cancelled', async () => {
    await showForm('/vaults/alpha', true);

    backend.dialogAnswers.push(null);
    click(vaultButton());
    await settle();
    backend.dialogAnswers.push(null);
    click(usbButton());
    await settle();

    expect(vaultButton()).toHaveTextContent('/vaults/alpha');
    expect(usbButton()).toHaveTextContent('/media/key');
    expect(backend.dialogOptions.map((o) => o.title)).toEqual(['Dossier du coffre', 'Clé USB', 'Dossier du coffre', 'Clé USB']);
    expect(backend.names()).toEqual(['vault_is_initialized']);
  });

  it('keeps the key folder, the typed password and the error text when another vault folder is chosen', async () => {
    await showForm('/vaults/alpha', true);
    backend.commands.vault_unlock = failWith('mot de passe ou clé USB incorrect');
    await submitPassword('wrong');
    type(passwordField(), 'typed');

    await chooseVault('/vaults/beta', false);
    expect(usbButton()).toHaveTextContent('/media/key');
    expect(passwordField()).toHaveValue('typed');
    expect(errorLine()).toHaveTextContent('mot de passe ou clé USB incorrect');
    expect(submitButton()).toHaveTextContent('Initialiser le coffre');
  });

  it('disables the submit button until a key folder is chosen', async () => {
    render(<VaultGate />);
    await chooseVault('/vaults/alpha', true);
    expect(submitButton()).toBeDisabled();
    await chooseUsb('/media/key');
    expect(submitButton()).toBeEnabled();
  });
});

describe('VaultGate: submitting the form', () => {
  beforeEach(async () => {
    await showForm('/vaults/alpha', true);
    backend.calls.length = 0;
  });

  it('focuses the password field when the form is shown', () => {
    expect(passwordField()).toHaveFocus();
    expect(passwordField()).toHaveAttribute('type', 'password');
    expect(passwordField()).toHaveAttribute('placeholder', '••••••••••••');
  });

  it('sends nothing for an empty password: no call, no text, no shake', async () => {
    await submitPassword('');
    fireEvent.submit(document.querySelector('.unlock-form')!);
    await settle();
    expect(backend.calls).toEqual([]);
    expect(errorLine()).toBeNull();
    expect(card()).not.toHaveClass('shake');
  });

  it('sends a password of spaces as typed', async () => {
    backend.commands.vault_unlock = () => null;
    await submitPassword('   ');
    expect(backend.calls).toEqual([
      { cmd: 'vault_unlock', args: { vaultDir: '/vaults/alpha', usbDir: '/media/key', password: '   ' } },
    ]);
  });

  it('submits with Enter in the password field', async () => {
    vi.useRealTimers();
    backend.commands.vault_unlock = () => null;
    await userEvent.setup().type(passwordField(), 'secret{Enter}');
    await settle();
    expect(backend.calls).toEqual([
      { cmd: 'vault_unlock', args: { vaultDir: '/vaults/alpha', usbDir: '/media/key', password: 'secret' } },
    ]);
  });

  it('shows the back end failure text unchanged, shakes the card for 420 ms and keeps the phase', async () => {
    backend.commands.vault_unlock = failWith('trop de tentatives, réessayez dans 42 secondes');
    await submitPassword('secret');
    expect(errorLine()).toHaveTextContent(/^trop de tentatives, réessayez dans 42 secondes$/);
    expect(card()).toHaveClass('shake');
    expect(passwordField()).toHaveValue('');
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(submitButton()).toBeEnabled();

    elapse(419);
    expect(card()).toHaveClass('shake');
    elapse(1);
    expect(card()).not.toHaveClass('shake');
    expect(errorLine()).toHaveTextContent('trop de tentatives, réessayez dans 42 secondes');
    expect(document.querySelector('.gallery-shell')).toBeNull();
  });

  it('clears the previous error when a new submission starts', async () => {
    backend.commands.vault_unlock = failWith('mot de passe ou clé USB incorrect');
    await submitPassword('wrong');
    const pending = deferred<null>();
    backend.commands.vault_unlock = () => pending.promise;
    await submitPassword('secret');
    expect(errorLine()).toBeNull();
    pending.resolve(null);
    await settle();
  });

  it('shows "Vérification…" and disables the button while the calls run', async () => {
    const pending = deferred<null>();
    backend.commands.vault_unlock = () => pending.promise;
    await submitPassword('secret');
    expect(submitButton()).toHaveTextContent('Vérification…');
    expect(submitButton()).toBeDisabled();
    pending.resolve(null);
    await settle();
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(passwordField()).toHaveValue('');
  });

  it('sweeps the card on success and shows the gallery 420 ms later', async () => {
    backend.commands.vault_unlock = () => null;
    await submitPassword('secret');
    expect(card()).toHaveClass('unlocking');
    expect(card().querySelector('.scan-sweep')).toBeInTheDocument();
    expect(passwordField()).toHaveValue('');

    elapse(419);
    expect(document.querySelector('.gallery-shell')).toBeNull();
    elapse(1);
    await settle();
    expect(document.querySelector('.gallery-shell')).toBeInTheDocument();
    expect(document.querySelector('.vault-shell')).toBeNull();
  });
});

describe('VaultGate: creating a vault', () => {
  beforeEach(async () => {
    await showForm('/vaults/new', false);
    backend.calls.length = 0;
  });

  it('creates the vault, then unlocks it with the same three values', async () => {
    backend.commands.vault_init = () => null;
    backend.commands.vault_unlock = () => null;
    await submitPassword('secret');
    const credentials = { vaultDir: '/vaults/new', usbDir: '/media/key', password: 'secret' };
    expect(backend.calls).toEqual([
      { cmd: 'vault_init', args: credentials },
      { cmd: 'vault_unlock', args: credentials },
    ]);
    elapse(420);
    await settle();
    expect(document.querySelector('.gallery-shell')).toBeInTheDocument();
  });

  it('skips the unlock when the creation fails', async () => {
    backend.commands.vault_init = failWith('Permission denied');
    await submitPassword('secret');
    expect(backend.names()).toEqual(['vault_init']);
    expect(errorLine()).toHaveTextContent(/^Permission denied$/);
  });

  it('stays in phase "init" when the creation succeeded but the unlock failed', async () => {
    let created = false;
    backend.commands.vault_init = () => {
      if (created) throw 'le coffre existe déjà à cet emplacement';
      created = true;
      return null;
    };
    backend.commands.vault_unlock = failWith('mot de passe ou clé USB incorrect');
    await submitPassword('secret');
    expect(errorLine()).toHaveTextContent('mot de passe ou clé USB incorrect');
    expect(submitButton()).toHaveTextContent('Initialiser le coffre');
    expect(document.querySelector('.warning')).toBeInTheDocument();

    await submitPassword('secret');
    expect(backend.names()).toEqual(['vault_init', 'vault_unlock', 'vault_init']);
    expect(errorLine()).toHaveTextContent(/^le coffre existe déjà à cet emplacement$/);
  });

  it('brings the error text into view at every failure, also when the same text comes again', async () => {
    const scrolled = vi.spyOn(Element.prototype, 'scrollIntoView');
    backend.commands.vault_init = failWith('une clé USB existe déjà dans ce dossier');
    await submitPassword('secret');
    expect(scrolled).toHaveBeenCalledTimes(1);
    expect(scrolled.mock.contexts[0]).toBe(errorLine());
    type(passwordField(), 'x');
    await settle();
    expect(scrolled).toHaveBeenCalledTimes(1);
    await submitPassword('secret');
    expect(scrolled).toHaveBeenCalledTimes(2);
    expect(scrolled.mock.contexts[1]).toBe(errorLine());
    expect(scrolled.mock.calls).toEqual([[{ block: 'nearest' }], [{ block: 'nearest' }]]);
    backend.commands.vault_init = () => null;
    backend.commands.vault_unlock = () => null;
    await submitPassword('secret');
    expect(scrolled).toHaveBeenCalledTimes(2);
  });
});

describe('VaultGate: locking', () => {
  it('locks with the button, then returns to the unlock form 260 ms later with both folders kept', async () => {
    await openVault();
    backend.commands.vault_lock = () => null;
    click(screen.getByRole('button', { name: /Verrouiller \(Lockdown\)/ }));
    await settle();
    expect(backend.calls.at(-1)).toEqual({ cmd: 'vault_lock', args: {} });
    expect(appRoot()).toHaveClass('locking');

    elapse(259);
    expect(document.querySelector('.gallery-shell')).toBeInTheDocument();
    elapse(1);
    expect(appRoot()).not.toHaveClass('locking');
    expect(document.querySelector('.gallery-shell')).toBeNull();
    expect(vaultButton()).toHaveTextContent('/vaults/alpha');
    expect(usbButton()).toHaveTextContent('/media/key');
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(passwordField()).toHaveValue('');
    expect(passwordField()).toHaveFocus();
  });

  it('returns to the unlock form also when the lock button\'s call answers an error', async () => {
    await openVault();
    backend.commands.vault_lock = failWith('No space left on device');
    click(screen.getByRole('button', { name: /Verrouiller \(Lockdown\)/ }));
    await settle();
    expect(appRoot()).toHaveClass('locking');
    elapse(260);
    expect(document.querySelector('.gallery-shell')).toBeNull();
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(vaultButton()).toHaveTextContent('/vaults/alpha');
    expect(passwordField()).toHaveValue('');
  });

  it('gives the lock button its title and label', async () => {
    await openVault();
    const button = document.querySelector('.gallery-shell .lock-button')!;
    expect(button.textContent).toBe(' Verrouiller (Lockdown)');
    expect(button.getAttribute('title')).toBe(
      'Verrouille immédiatement le coffre, invalide toutes les sessions de lecture en cours, et exige une ré-authentification complète.',
    );
  });

  it.each([
    ['without Shift', 'l', false],
    ['with Shift', 'L', true],
  ])('Ctrl+Alt+L %s in phase "unlocked" locks at once from any focus, without waiting for the back end', async (_, key, shiftKey) => {
    await openVault();
    backend.commands.vault_lock = () => new Promise(() => {}); // never answers
    const field = document.body.appendChild(document.createElement('input'));
    field.focus();
    fireEvent.keyDown(field, { key, ctrlKey: true, altKey: true, shiftKey });
    expect(appRoot()).toHaveClass('locking');
    expect(backend.names().at(-1)).toBe('vault_lock');
    elapse(260);
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    field.remove();
  });

  it('ignores a failure of the shortcut\'s lock', async () => {
    await openVault();
    backend.commands.vault_lock = failWith('disque plein');
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true, altKey: true });
    await settle();
    elapse(260);
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(errorLine()).toBeNull();
  });

  it.each([
    ['choose-folders', false],
    ['init', true],
    ['unlock', true],
  ])('Ctrl+Alt+L does nothing in phase "%s"', async (phase, withForm) => {
    render(<VaultGate />);
    if (withForm) await chooseVault('/vaults/alpha', phase === 'unlock');
    backend.calls.length = 0;
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true, altKey: true });
    await settle();
    expect(appRoot()).not.toHaveClass('locking');
    expect(backend.calls).toEqual([]);
  });

  describe('Ctrl+Alt+L while the vault is opening wins over the unlock', () => {
    const pressLock = () => fireEvent.keyDown(window, { key: 'l', ctrlKey: true, altKey: true });
    const endsOnTheUnlockForm = () => {
      elapse(420);
      expect(document.querySelector('.gallery-shell')).toBeNull();
      expect(submitButton()).toHaveTextContent('Déverrouiller');
      expect(passwordField()).toHaveValue('');
    };

    beforeEach(async () => {
      await showForm('/vaults/alpha', true);
      backend.commands.vault_lock = () => null;
      backend.calls.length = 0;
    });

    it('during "Vérification…": locks at once and shows the unlock\'s refusal', async () => {
      const pending = deferred<null>();
      backend.commands.vault_unlock = () => pending.promise;
      await submitPassword('secret');
      expect(submitButton()).toHaveTextContent('Vérification…');
      pressLock();
      expect(appRoot()).toHaveClass('locking');
      expect(backend.names()).toEqual(['vault_unlock', 'vault_lock']);
      pending.reject('coffre verrouillé');
      await settle();
      expect(errorLine()).toHaveTextContent(/^coffre verrouillé$/);
      endsOnTheUnlockForm();
      expect(backend.names()).toEqual(['vault_unlock', 'vault_lock']);
    });

    it('during "Vérification…", when the unlock still answers success: locks again, no gallery', async () => {
      const pending = deferred<null>();
      backend.commands.vault_unlock = () => pending.promise;
      await submitPassword('secret');
      pressLock();
      pending.resolve(null);
      await settle();
      expect(backend.names()).toEqual(['vault_unlock', 'vault_lock', 'vault_lock']);
      expect(card()).not.toHaveClass('unlocking');
      endsOnTheUnlockForm();
      expect(errorLine()).toBeNull();
    });

    it('during the success sweep: locks, and the gallery never opens', async () => {
      backend.commands.vault_unlock = () => null;
      await submitPassword('secret');
      expect(card()).toHaveClass('unlocking');
      elapse(100);
      pressLock();
      expect(backend.names()).toEqual(['vault_unlock', 'vault_lock']);
      endsOnTheUnlockForm();
      await settle();
      expect(document.querySelector('.gallery-shell')).toBeNull();
    });
  });

  it('Ctrl+Alt+L while a new vault is being created: the unlock is not sent', async () => {
    render(<VaultGate />);
    await chooseVault('/vaults/new', false);
    await chooseUsb('/media/key');
    const created = deferred<null>();
    backend.commands.vault_init = () => created.promise;
    backend.commands.vault_lock = () => null;
    backend.calls.length = 0;
    await submitPassword('secret');
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true, altKey: true });
    created.resolve(null);
    await settle();
    expect(backend.names()).toEqual(['vault_init', 'vault_lock']);
    elapse(420);
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(document.querySelector('.warning')).toBeNull();
  });

  it('does not lock on Ctrl+L or Alt+L alone', async () => {
    await openVault();
    backend.commands.vault_lock = () => null;
    fireEvent.keyDown(window, { key: 'l', ctrlKey: true });
    fireEvent.keyDown(window, { key: 'l', altKey: true });
    expect(appRoot()).not.toHaveClass('locking');
    expect(backend.names()).not.toContain('vault_lock');
  });
});

describe('VaultGate: the event "vault-locked"', () => {
  const emitLocked = () => backend.sendEvent('vault-locked', {});

  it('subscribes once, when mounted', async () => {
    render(<VaultGate />);
    await settle();
    expect(bridge.listen).toHaveBeenCalledTimes(1);
    expect(vi.mocked(bridge.listen).mock.calls[0]![0]).toBe('vault-locked');
  });

  it('returns from the gallery to the unlock form', async () => {
    await openVault();
    emitLocked();
    expect(appRoot()).toHaveClass('locking');
    elapse(260);
    expect(document.querySelector('.gallery-shell')).toBeNull();
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(passwordField()).toHaveValue('');
  });

  it.each([
    ['choose-folders', null],
    ['init', false],
    ['unlock', true],
  ] as const)('moves phase "%s" to "unlock" and empties the password', async (_, initialized) => {
    render(<VaultGate />);
    await settle();
    if (initialized !== null) {
      await chooseVault('/vaults/alpha', initialized);
      type(passwordField(), 'typed');
    }
    emitLocked();
    elapse(260);
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(document.querySelector('.warning')).toBeNull();
    expect(passwordField()).toHaveValue('');
  });

  it('arriving during the success sweep keeps the unlock form instead of opening the gallery', async () => {
    await showForm('/vaults/alpha', true);
    backend.commands.vault_unlock = () => null;
    await submitPassword('secret');
    expect(card()).toHaveClass('unlocking');
    elapse(100);
    emitLocked();
    elapse(420);
    expect(document.querySelector('.gallery-shell')).toBeNull();
    expect(submitButton()).toHaveTextContent('Déverrouiller');
    expect(card()).not.toHaveClass('unlocking');
  });

  it('after a lock, a new unlock shows a fresh gallery with no view chosen', async () => {
    await openVault();
    backend.commands.media_list_filtered = () => [];
    click(screen.getByRole('button', { name: 'Favoris' }));
    await settle();
    expect(document.querySelector('.nav-item.active')).toHaveTextContent('Favoris');

    emitLocked();
    elapse(260);
    backend.commands.vault_unlock = () => null;
    await submitPassword('secret');
    elapse(420);
    await settle();
    expect(document.querySelector('.gallery-shell')).toBeInTheDocument();
    expect(document.querySelector('.nav-item.active')).toBeNull();
  });

  it('keeps the error text through a lock transition', async () => {
    await showForm('/vaults/alpha', true);
    backend.commands.vault_unlock = failWith('mot de passe ou clé USB incorrect');
    await submitPassword('wrong');
    emitLocked();
    elapse(260);
    expect(errorLine()).toHaveTextContent('mot de passe ou clé USB incorrect');
  });
});
