import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { DEADLINE_MS } from './deadline';

// Testing Library's waits (waitFor, findBy…) poll until the deadline, not its default second.
configure({ asyncUtilTimeout: DEADLINE_MS });

afterEach(() => {
  cleanup();
  localStorage.clear();
  document.documentElement.removeAttribute('style');
});

// jsdom lays nothing out and has no scrolling into view; the page's calls of it are no-ops here,
// and tests that care spy on it.
if (!Element.prototype.scrollIntoView) Element.prototype.scrollIntoView = () => {};

// jsdom plays no media: its players' pause() and load() only report that they are missing. The
// page's calls of them are no-ops here, and tests that care spy on them.
HTMLMediaElement.prototype.pause = () => {};
HTMLMediaElement.prototype.load = () => {};
