import { IconCheck, IconWarning } from '../ui/icons.jsx';

// A tinted message row. Bad news is an alert with the warning icon.
export function Notice({ tone, icon, role, className = '', children }) {
  const alert = tone === 'bad' || tone === 'warn';
  const drawing = icon ?? (alert ? <IconWarning /> : <IconCheck />);
  return (
    <div className={`notice ${tone} ${className}`.trim()} role={role ?? (alert ? 'alert' : 'status')}>
      {drawing}
      <div className="grow">{children}</div>
    </div>
  );
}
