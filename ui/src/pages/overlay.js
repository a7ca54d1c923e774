import { markWindow } from '../lib/event.js';

// The control bar is filled in by its own page code; for now the page only
// wires the client module.
markWindow();
