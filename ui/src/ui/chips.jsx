// Small status elements built on the token sheet's base classes.

export const Spinner = () => <span className="spin" />;

// tone: "ok" | "warn" | "bad" | "info" | undefined
export function StatusChip({ tone, live = false, children }) {
  const cls = ['chip', tone, live && 'live'].filter(Boolean).join(' ');
  return (
    <span className={cls}>
      <i />
      {children}
    </span>
  );
}

export const PermissionChip = ({ on }) =>
  on ? <StatusChip tone="ok">Włączone</StatusChip> : <StatusChip tone="bad">Wyłączone</StatusChip>;
