import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ACCENT_STORAGE_KEY, THUMB_SIZE_STORAGE_KEY } from '../appearance';
import { type Backend, deferred, failWith, installBackend, settle } from '../test/backend';
import { formatAuditTime } from './formats';
import { AppearancePanel, auditLabel, AuditPanel } from './Panels';
import type { AuditLogRow } from './types';

vi.mock('../bridge', () => import('../test/bridgeMock'));

let backend: Backend;
beforeEach(() => {
  backend = installBackend();
});

const rootStyle = (name: string) => document.documentElement.style.getPropertyValue(name);

describe('AppearancePanel', () => {
  function renderPanel(accent: 'blue' | 'emerald' = 'blue', thumbSize = 160) {
    const props = {
      accent,
      thumbSize,
      onAccentChange: vi.fn(),
      onThumbSizeChange: vi.fn(),
      onClose: vi.fn(),
    };
    render(<AppearancePanel {...props} />);
    return props;
  }

  it('offers the five swatches in order, painted and titled, the current one selected', () => {
    renderPanel('emerald');
    const swatches = [...document.querySelectorAll('.accent-swatch')] as HTMLElement[];
    expect(swatches.map((s) => s.title)).toEqual(['Bleu', 'Violet', 'Émeraude', 'Ambre', 'Rose']);
    expect(swatches.map((s) => s.getAttribute('aria-label'))).toEqual(['Bleu', 'Violet', 'Émeraude', 'Ambre', 'Rose']);
    expect(swatches[2]).toHaveClass('selected');
    expect(document.querySelectorAll('.accent-swatch.selected')).toHaveLength(1);
    expect(swatches[4].style.background).toBe('rgb(239, 77, 107)');
  });

  it('applies and stores a picked accent at once and tells the gallery', () => {
    const props = renderPanel();
    fireEvent.click(screen.getByLabelText('Émeraude'));
    expect(rootStyle('--accent')).toBe('#22c58b');
    expect(rootStyle('--accent-dim')).toBe('#16815c');
    expect(rootStyle('--accent-glow')).toBe('rgba(34,197,139,0.35)');
    expect(localStorage.getItem(ACCENT_STORAGE_KEY)).toBe('emerald');
    expect(props.onAccentChange).toHaveBeenCalledWith('emerald');
  });

  it('starts the slider at the size given, 110 to 260 by 10, and applies each change', () => {
    const props = renderPanel('blue', 115);
    const slider = screen.getByLabelText(/Taille des vignettes/) as HTMLInputElement;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(['110', '260', '10', '115']);
    fireEvent.change(slider, { target: { value: '230' } });
    expect(slider.value).toBe('230');
    expect(rootStyle('--thumb-size')).toBe('230px');
    expect(localStorage.getItem(THUMB_SIZE_STORAGE_KEY)).toBe('230');
    expect(props.onThumbSizeChange).toHaveBeenCalledWith(230);
  });

  it('closes by its button or the backdrop, not by a click inside', () => {
    const props = renderPanel();
    fireEvent.click(document.querySelector('.settings-panel')!);
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.settings-backdrop')!);
    fireEvent.click(screen.getByLabelText('Fermer'));
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });
});

describe('AuditPanel', () => {
  it.each([
    ['unlock_success', 'Déverrouillage'],
    ['lock', 'Verrouillage manuel'],
    ['usb_removed', 'Verrouillage — clé USB débranchée'],
    ['media_import', 'Import de média'],
    ['media_trashed', 'Média mis à la corbeille'],
    ['backup_created', 'Sauvegarde créée'],
    ['category_created', 'Catégorie créée'],
    ['category_deleted', 'category_deleted'],
    ['toString', 'toString'],
  ])('labels %s as %s', (event, label) => {
    expect(auditLabel(event)).toBe(label);
  });

  it('asks once for the newest 200 and lists them in the answer order with label and time', async () => {
    const rows: AuditLogRow[] = [
      { id: 9, ts: 1_700_000_100, event: 'lock', detail: null },
      { id: 8, ts: 1_700_000_000, event: 'category_deleted', detail: 'secret detail' },
    ];
    backend.commands.audit_log_list = () => rows;
    render(<AuditPanel onClose={() => {}} />);
    await settle();
    expect(backend.calls).toEqual([{ cmd: 'audit_log_list', args: { limit: 200 } }]);
    const items = [...document.querySelectorAll('.audit-list li')];
    expect(items.map((li) => li.querySelector('.audit-event')?.textContent)).toEqual(['Verrouillage manuel', 'category_deleted']);
    expect(items[0].querySelector('.audit-time')?.textContent).toBe(formatAuditTime(1_700_000_100));
    expect(screen.queryByText('secret detail')).toBeNull();
  });

  it('shows the empty row only when there is no entry and no error', async () => {
    const answer = deferred<AuditLogRow[]>();
    backend.commands.audit_log_list = () => answer.promise;
    render(<AuditPanel onClose={() => {}} />);
    expect(screen.getByText("Aucun événement pour l'instant.")).toBeInTheDocument();
    answer.resolve([]);
    await settle();
    expect(screen.getByText("Aucun événement pour l'instant.")).toBeInTheDocument();
  });

  it('shows a failure unchanged, without the empty row', async () => {
    backend.commands.audit_log_list = failWith('coffre verrouillé');
    render(<AuditPanel onClose={() => {}} />);
    await settle();
    expect(screen.getByText('coffre verrouillé')).toHaveClass('error');
    expect(screen.queryByText("Aucun événement pour l'instant.")).toBeNull();
    expect(screen.getByText(/Journal d'audit/, { selector: 'h2' })).toBeInTheDocument();
  });
});

describe('The panels in the gallery', () => {
  it('keeps the picked accent and size for the next opening of the appearance panel', async () => {
    backend.commands.category_list = () => [];
    backend.commands.tag_list = () => [];
    const { GalleryView } = await import('./GalleryView');
    render(<GalleryView onLock={() => {}} />);
    await settle();
    fireEvent.click(screen.getByTitle('Apparence'));
    fireEvent.click(screen.getByLabelText('Émeraude'));
    fireEvent.change(screen.getByLabelText(/Taille des vignettes/), { target: { value: '250' } });
    fireEvent.click(screen.getByLabelText('Fermer'));
    expect(document.querySelector('.settings-panel')).toBeNull();
    fireEvent.click(screen.getByTitle('Apparence'));
    expect(screen.getByLabelText('Émeraude')).toHaveClass('selected');
    expect((screen.getByLabelText(/Taille des vignettes/) as HTMLInputElement).value).toBe('250');
  });
});
