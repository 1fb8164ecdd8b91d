// The screen of an open vault. It is created afresh at each unlock and removed at each lock, so
// all of its state starts anew every time.
import { PowerIcon } from '../icons';

export interface GalleryViewProps {
  // The gate's lock action: locks the vault and, once that succeeded, returns to the unlock form.
  onLock: () => void;
}

const LOCK_TITLE =
  'Verrouille immédiatement le coffre, invalide toutes les sessions de lecture en cours, et exige une ré-authentification complète.';

export function GalleryView({ onLock }: GalleryViewProps) {
  return (
    <div className="gallery-shell">
      <aside className="sidebar">
        <div className="sidebar-footer">
          <button type="button" className="lock-button" title={LOCK_TITLE} onClick={onLock}>
            <PowerIcon size={16} />
            {' Verrouiller (Lockdown)'}
          </button>
        </div>
      </aside>
    </div>
  );
}
