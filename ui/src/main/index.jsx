import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { markWindow } from '../lib/event.js';
import '../styles/main.css';
import { AppRoot } from './AppRoot.jsx';

markWindow();
createRoot(document.getElementById('root')).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
