import { fireEvent, render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installBackend, settle } from '../test/backend';
import { MediaViewer } from './MediaViewer';
import { AppearancePanel, AuditPanel } from './Panels';
import { mediaItem } from './testMedia';

vi.mock('../bridge', () => import('../test/bridgeMock'));

beforeEach(() => {
  const backend = installBackend();
  backend.commands.request_media_token = () => 'tok';
  backend.commands.revoke_media_token = () => null;
  backend.commands.audit_log_list = () => [];
});

const modals: [string, string, string, (onClose: () => void) => ReactElement][] = [
  ['the viewer', '.viewer-backdrop', '.viewer-media', (onClose) => (
    <MediaViewer media={mediaItem('m1')} allTags={[]} onClose={onClose} onChanged={() => {}} onNavigate={() => {}} hasPrev hasNext />
  )],
  ['the appearance panel', '.settings-backdrop', 'input[type="range"]', (onClose) => (
    <AppearancePanel accent="blue" thumbSize={160} onAccentChange={() => {}} onThumbSizeChange={() => {}} onClose={onClose} />
  )],
  ['the audit panel', '.settings-backdrop', '.audit-list', (onClose) => <AuditPanel onClose={onClose} />],
];

describe('Modal backdrops', () => {
  it.each(modals)('%s stays open when a press inside is released over the backdrop, and closes on a backdrop click', async (_, backdropSel, insideSel, modal) => {
    const onClose = vi.fn();
    render(modal(onClose));
    await settle();
    const backdrop = document.querySelector(backdropSel)!;
    // The browser sends the click to the nearest element that holds both the press and the release.
    fireEvent.mouseDown(document.querySelector(insideSel)!);
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(backdrop);
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
