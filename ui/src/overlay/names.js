// Shown while a request or an overlay carries no controller name.
export const FALLBACK_NAME = 'Nauczyciel';
