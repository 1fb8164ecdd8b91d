// The root of the page: the unlock screen (folder choice, creation or unlock of a vault) until the
// vault is open, then the gallery. It also owns every way back to the unlock form: the gallery's
// lock button, the shortcut Ctrl+Alt+L and the back end's event "vault-locked".
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { invoke, listen, openDialog } from '../bridge';
import { errorText } from '../errors';
import { FolderIcon, LockIcon, UsbIcon } from '../icons';
import logoUrl from '../assets/logo.png';
import { GalleryView } from './GalleryView';

export type GatePhase = 'choose-folders' | 'init' | 'unlock' | 'unlocked';

export const LOCK_TRANSITION_MS = 260;
export const UNLOCK_SWEEP_MS = 420;
export const SHAKE_MS = 420;

const INIT_WARNING =
  "Aucun coffre n'existe ici. La validation va générer une clé aléatoire sur la clé USB et créer le coffre avec ce mot de passe. Sans ces deux éléments réunis, personne — vous y compris — ne pourra plus jamais déchiffrer ces données.";
const PASSWORD_PLACEHOLDER = '\u2022'.repeat(12);

// Timers that die with the component, so that no state is set after it is gone.
function useTimers() {
  const pending = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const timers = pending.current;
    return () => {
      timers.forEach(clearTimeout);
      timers.clear();
    };
  }, []);
  return useCallback((ms: number, run: () => void) => {
    const id = setTimeout(() => {
      pending.current.delete(id);
      run();
    }, ms);
    pending.current.add(id);
  }, []);
}

// One folder from the native dialog, or null when the user cancelled it.
async function chooseFolder(title: string): Promise<string | null> {
  const answer = await openDialog({ title, directory: true, multiple: false });
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

function classes(...names: (string | false)[]): string {
  return names.filter(Boolean).join(' ');
}

interface FolderPickProps {
  icon: ReactNode;
  label: string;
  value: string;
  disabled?: boolean;
  onClick: () => void;
}

function FolderPick({ icon, label, value, disabled = false, onClick }: FolderPickProps) {
  return (
    <button type="button" className="folder-pick" disabled={disabled} onClick={onClick}>
      {icon}
      <span className="folder-pick-text">
        <span className="folder-pick-label">{label}</span>
        <span className="folder-pick-value">{value}</span>
      </span>
    </button>
  );
}

export function VaultGate() {
  const [vaultDir, setVaultDir] = useState<string | null>(null);
  const [usbDir, setUsbDir] = useState<string | null>(null);
  const [password, setPassword] = useState('');
  const [phase, setPhase] = useState<GatePhase>('choose-folders');
  const [gateError, setGateError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [isLocking, setIsLocking] = useState(false);
  const [isUnlocking, setIsUnlocking] = useState(false);
  const [isShaking, setIsShaking] = useState(false);
  const later = useTimers();

  // A failed submission brings its error text into view: in a window as low as the configured
  // one, the form of a new vault reaches below the bottom edge, and the text would lie out of sight.
  const errorRef = useRef<HTMLParagraphElement>(null);
  const revealError = useRef(false);
  useEffect(() => {
    if (!revealError.current) return;
    revealError.current = false;
    errorRef.current?.scrollIntoView({ block: 'nearest' });
  });

  // The window's key handler is installed once; it reads the phase of the moment through these.
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  // From a submission until the gallery shows: the vault may be opening, and a lock asked for now
  // must win over it.
  const openingRef = useRef(false);
  openingRef.current = busy || isUnlocking;

  // Counts the locks. A success sweep opens the gallery only if no lock came while it ran: a
  // "vault-locked" during the sweep must not leave the gallery over a locked vault.
  const locks = useRef(0);

  const lockTransition = useCallback(() => {
    locks.current += 1;
    setIsLocking(true);
    later(LOCK_TRANSITION_MS, () => {
      setPhase('unlock');
      setPassword('');
      setIsLocking(false);
    });
  }, [later]);

  const onLock = useCallback(async () => {
    try {
      await invoke('vault_lock');
    } catch {
      // Only the lock's last save failed: the back end has locked all the same.
    }
    lockTransition();
  }, [lockTransition]);

  useEffect(() => {
    let ended = false;
    let unlisten: (() => void) | undefined;
    void listen('vault-locked', () => lockTransition()).then((stop) => {
      if (ended) stop();
      else unlisten = stop;
    });
    return () => {
      ended = true;
      unlisten?.();
    };
  }, [lockTransition]);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (!e.ctrlKey || !e.altKey || e.key.toLowerCase() !== 'l') return;
      if (phaseRef.current !== 'unlocked' && !openingRef.current) return;
      e.preventDefault();
      // The form comes back at once; the lock's own answer does not matter here.
      invoke('vault_lock').catch(() => {});
      lockTransition();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [lockTransition]);

  const pickVaultDir = async () => {
    const dir = await chooseFolder('Dossier du coffre');
    if (dir === null) return;
    setVaultDir(dir);
    try {
      const initialized = await invoke('vault_is_initialized', { vaultDir: dir });
      setPhase(initialized ? 'unlock' : 'init');
    } catch {
      // Not expected from the back end; the phase stays as it was.
    }
  };

  const pickUsbDir = async () => {
    const dir = await chooseFolder('Clé USB');
    if (dir !== null) setUsbDir(dir);
  };

  const submit = async (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (!vaultDir || !usbDir || password === '' || busy) return;
    setBusy(true);
    setGateError(null);
    const credentials = { vaultDir, usbDir, password };
    // A lock during the calls (the shortcut, or "vault-locked") wins over them: the gallery does
    // not open, and an unlock that the back end began only after that lock is locked again.
    const locksBefore = locks.current;
    const lockedSince = () => locks.current !== locksBefore;
    try {
      if (phase === 'init') await invoke('vault_init', credentials);
      if (!lockedSince()) {
        await invoke('vault_unlock', credentials);
        if (lockedSince()) {
          invoke('vault_lock').catch(() => {});
        } else {
          setIsUnlocking(true);
          later(UNLOCK_SWEEP_MS, () => {
            if (!lockedSince()) setPhase('unlocked');
            setIsUnlocking(false);
          });
        }
      }
    } catch (reason) {
      revealError.current = true;
      setGateError(errorText(reason));
      setIsShaking(true);
      later(SHAKE_MS, () => setIsShaking(false));
    }
    setPassword('');
    setBusy(false);
  };

  const showForm = phase === 'init' || phase === 'unlock';
  const submitLabel = busy ? 'Vérification…' : phase === 'init' ? 'Initialiser le coffre' : 'Déverrouiller';

  return (
    <div className={classes('app-root', isLocking && 'locking')}>
      {phase === 'unlocked' ? (
        <GalleryView onLock={() => void onLock()} />
      ) : (
        <div className="vault-shell">
          <div className="brand">
            <div className="brand-ring" aria-hidden="true" />
            <img className="brand-logo" src={logoUrl} alt="Ferrolanth" />
          </div>
          <div className={classes('lock-card', isShaking && 'shake', isUnlocking && 'unlocking')}>
            {isUnlocking && <div className="scan-sweep" />}
            <div className="folder-picks">
              <FolderPick
                icon={<FolderIcon className="folder-pick-icon" />}
                label="Dossier du coffre"
                value={vaultDir ?? 'Non sélectionné'}
                onClick={() => void pickVaultDir()}
              />
              <FolderPick
                icon={<UsbIcon className="folder-pick-icon" />}
                label="Clé USB"
                value={usbDir ?? 'Non sélectionnée'}
                disabled={vaultDir === null}
                onClick={() => void pickUsbDir()}
              />
            </div>
            {showForm && (
              <form className="unlock-form" onSubmit={(e) => void submit(e)}>
                {phase === 'init' && <p className="warning">{INIT_WARNING}</p>}
                <label className="field-label" htmlFor="master-password">
                  <LockIcon size={14} />
                  {' Mot de passe maître'}
                </label>
                <input
                  id="master-password"
                  type="password"
                  placeholder={PASSWORD_PLACEHOLDER}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  autoFocus
                />
                <button type="submit" className="primary-button" disabled={usbDir === null || busy}>
                  {submitLabel}
                </button>
                {gateError !== null && (
                  <p ref={errorRef} className="error">
                    {gateError}
                  </p>
                )}
                <p className="shortcut-hint">
                  <LockIcon size={11} />
                  {" Ctrl+Alt+L verrouille instantanément depuis n'importe où dans l'app."}
                </p>
              </form>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
