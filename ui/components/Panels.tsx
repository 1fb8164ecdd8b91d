// The two modal panels of the sidebar's footer: appearance (accent colour, thumbnail size) and
// the audit log.
import { useEffect, useState, type ReactNode } from 'react';
import { accentPresets, applyAccent, applyThumbSize, MAX_THUMB_SIZE, MIN_THUMB_SIZE, type AccentKey } from '../appearance';
import { invoke } from '../bridge';
import { errorText } from '../errors';
import { CloseIcon, GaugeIcon, HistoryIcon, PaletteIcon } from '../icons';
import { useBackdropClose } from './backdrop';
import { formatAuditTime } from './formats';
import type { AuditLogRow } from './types';

export const auditLabels: Readonly<Record<string, string>> = {
  unlock_success: 'Déverrouillage',
  lock: 'Verrouillage manuel',
  usb_removed: 'Verrouillage — clé USB débranchée',
  media_import: 'Import de média',
  media_trashed: 'Média mis à la corbeille',
  backup_created: 'Sauvegarde créée',
  category_created: 'Catégorie créée',
};

export const auditLabel = (event: string) => (Object.hasOwn(auditLabels, event) ? auditLabels[event] : event);

// The backdrop closes the panel; clicks inside the panel stay there.
function PanelFrame(props: { className: string; title: ReactNode; onClose: () => void; children: ReactNode }) {
  const backdrop = useBackdropClose(props.onClose);
  return (
    <div className="settings-backdrop" {...backdrop}>
      <div className={props.className} role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="settings-header">
          <h2>{props.title}</h2>
          <button type="button" className="icon-button subtle" aria-label="Fermer" onClick={props.onClose}>
            <CloseIcon size={16} />
          </button>
        </div>
        {props.children}
      </div>
    </div>
  );
}

export interface AppearancePanelProps {
  accent: AccentKey;
  thumbSize: number;
  onAccentChange: (key: AccentKey) => void;
  onThumbSizeChange: (size: number) => void;
  onClose: () => void;
}

export function AppearancePanel(props: AppearancePanelProps) {
  const [slider, setSlider] = useState(props.thumbSize);
  return (
    <PanelFrame className="settings-panel" title="Apparence" onClose={props.onClose}>
      <div className="settings-section">
        <span className="field-label">
          <PaletteIcon size={13} /> Couleur d'accent
        </span>
        <div className="accent-swatches">
          {accentPresets.map((p) => (
            <button
              key={p.key}
              type="button"
              className={p.key === props.accent ? 'accent-swatch selected' : 'accent-swatch'}
              style={{ background: p.accent }}
              title={p.label}
              aria-label={p.label}
              onClick={() => {
                applyAccent(p.key);
                props.onAccentChange(p.key);
              }}
            />
          ))}
        </div>
      </div>
      <div className="settings-section">
        <label className="field-label" htmlFor="thumb-size">
          <GaugeIcon size={13} /> Taille des vignettes
        </label>
        <input
          id="thumb-size"
          type="range"
          min={MIN_THUMB_SIZE}
          max={MAX_THUMB_SIZE}
          step={10}
          value={slider}
          onChange={(e) => {
            const n = Number(e.target.value);
            setSlider(n);
            applyThumbSize(n);
            props.onThumbSizeChange(n);
          }}
        />
      </div>
    </PanelFrame>
  );
}

export function AuditPanel({ onClose }: { onClose: () => void }) {
  const [entries, setEntries] = useState<AuditLogRow[]>([]);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    invoke('audit_log_list', { limit: 200 }).then(
      (rows) => current && setEntries(rows),
      (reason) => current && setError(errorText(reason)),
    );
    return () => {
      current = false;
    };
  }, []);

  const title = (
    <>
      <HistoryIcon size={15} /> Journal d'audit
    </>
  );
  return (
    <PanelFrame className="settings-panel audit-panel" title={title} onClose={onClose}>
      <p className="hint">
        Chaque action de sécurité de cette session et des précédentes. Aucun mot de passe, clé ou contenu sensible
        n'y est jamais inscrit.
      </p>
      {error !== null && <p className="error">{error}</p>}
      <ul className="audit-list">
        {entries.map((e) => (
          <li key={e.id}>
            <span className="audit-event">{auditLabel(e.event)}</span>
            <span className="audit-time">{formatAuditTime(e.ts)}</span>
          </li>
        ))}
        {entries.length === 0 && error === null && <li>Aucun événement pour l'instant.</li>}
      </ul>
    </PanelFrame>
  );
}
