import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { markWindow } from '../lib/event.js';
import { BrandMark } from '../ui/icons.jsx';
import '../styles/main.css';

function AppFrame() {
  return (
    <div className="app">
      <header className="top">
        <div className="brand">
          <BrandMark />
          <span className="ttl">Zadivavo Tavrin</span>
        </div>
      </header>
    </div>
  );
}

markWindow();
createRoot(document.getElementById('root')).render(
  <StrictMode>
    <AppFrame />
  </StrictMode>,
);
