// The bridge's functions as bare mocks; test/backend.ts gives them their behaviour.
import { vi } from 'vitest';

export const invoke = vi.fn();
export const listen = vi.fn();
export const openDialog = vi.fn();
export const onDragDropEvent = vi.fn();
export const mediaUrl = vi.fn();
