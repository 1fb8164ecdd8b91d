// The page's entry: restore the stored appearance before anything is drawn, then mount the gate.
import { createRoot } from 'react-dom/client';
import { restoreAppearance } from './appearance';
import { VaultGate } from './components/VaultGate';
import './styles.css';

restoreAppearance();

const root = document.getElementById('root');
if (root) createRoot(root).render(<VaultGate />);
