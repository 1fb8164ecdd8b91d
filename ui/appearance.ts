// The two appearance settings (accent colour and thumbnail size): kept in the web view's local
// storage, outside the vault, and applied as custom properties on the document's root element.

export type AccentKey = 'blue' | 'violet' | 'emerald' | 'amber' | 'rose';

export interface AccentPreset {
  key: AccentKey;
  accent: string;
  dim: string;
  glow: string;
  label: string;
}

// In the order of the appearance panel's swatches.
export const accentPresets: readonly AccentPreset[] = [
  { key: 'blue', accent: '#2f8fff', dim: '#1c5fb0', glow: 'rgba(47,143,255,0.35)', label: 'Bleu' },
  { key: 'violet', accent: '#8b5cf6', dim: '#5b3aa8', glow: 'rgba(139,92,246,0.35)', label: 'Violet' },
  { key: 'emerald', accent: '#22c58b', dim: '#16815c', glow: 'rgba(34,197,139,0.35)', label: 'Émeraude' },
  { key: 'amber', accent: '#f0a63d', dim: '#a86e1f', glow: 'rgba(240,166,61,0.35)', label: 'Ambre' },
  { key: 'rose', accent: '#ef4d6b', dim: '#a8324a', glow: 'rgba(239,77,107,0.35)', label: 'Rose' },
];

export const ACCENT_STORAGE_KEY = 'ferrolanth.accent';
export const THUMB_SIZE_STORAGE_KEY = 'ferrolanth.thumbSize';
export const DEFAULT_ACCENT: AccentKey = 'blue';
export const DEFAULT_THUMB_SIZE = 160;
export const MIN_THUMB_SIZE = 110;
export const MAX_THUMB_SIZE = 260;

function presetOf(key: string | null): AccentPreset | undefined {
  return accentPresets.find((p) => p.key === key);
}

// The stored accent when it names a preset exactly (case included), else the default.
export function loadAccent(): AccentKey {
  return presetOf(localStorage.getItem(ACCENT_STORAGE_KEY))?.key ?? DEFAULT_ACCENT;
}

export function applyAccent(key: AccentKey): void {
  const preset = presetOf(key) ?? presetOf(DEFAULT_ACCENT)!;
  const style = document.documentElement.style;
  style.setProperty('--accent', preset.accent);
  style.setProperty('--accent-dim', preset.dim);
  style.setProperty('--accent-glow', preset.glow);
  localStorage.setItem(ACCENT_STORAGE_KEY, preset.key);
}

// The stored size when it is a number within the slider's range; a missing key reads as 0 and
// a text that is no number as NaN, both outside it.
export function loadThumbSize(): number {
  const n = Number(localStorage.getItem(THUMB_SIZE_STORAGE_KEY));
  return n >= MIN_THUMB_SIZE && n <= MAX_THUMB_SIZE ? n : DEFAULT_THUMB_SIZE;
}

export function applyThumbSize(n: number): void {
  document.documentElement.style.setProperty('--thumb-size', `${n}px`);
  localStorage.setItem(THUMB_SIZE_STORAGE_KEY, String(n));
}

// Runs before the first render so that the unlock screen already wears the stored accent; writes
// the corrected values back.
export function restoreAppearance(): void {
  applyAccent(loadAccent());
  applyThumbSize(loadThumbSize());
}
