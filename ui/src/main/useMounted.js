import { useCallback, useEffect, useRef } from 'react';

// Answers to async calls can land after the component is gone; ask the
// returned function before applying them. Each mount sets the flag again:
// StrictMode unmounts and remounts every component once in development.
export function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(() => mounted.current, []);
}
