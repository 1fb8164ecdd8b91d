import { createRoot } from 'react-dom/client';
import { restoreAppearance } from './appearance';

restoreAppearance();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(null);
}
