import { markWindow } from '../lib/event.js';

// The consent request view is filled in by its own page code; for now the
// page only marks its window.
markWindow();
