// Shared line drawings. All are decorative: hidden from assistive technology.

export function IconBase({ size = 16, roundJoins = true, children }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin={roundJoins ? 'round' : undefined}
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const IconLogin = ({ size = 14 }) => (
  <IconBase size={size}>
    <path d="M6 3h6a1 1 0 0 1 1 1v8a1 1 0 0 1-1 1H6M3 8h7M7.5 5.5 10 8l-2.5 2.5" />
  </IconBase>
);

export const IconLogout = ({ size = 14 }) => (
  <IconBase size={size}>
    <path d="M10 3H4a1 1 0 0 0-1 1v8a1 1 0 0 0 1 1h6M7 8h6M11 5.5 13.5 8 11 10.5" />
  </IconBase>
);

export const IconSettings = ({ size = 15 }) => (
  <IconBase size={size} roundJoins={false}>
    <circle cx="8" cy="8" r="2.2" />
    <path d="M8 1.8v1.6M8 12.6v1.6M1.8 8h1.6M12.6 8h1.6M3.6 3.6l1.1 1.1M11.3 11.3l1.1 1.1M3.6 12.4l1.1-1.1M11.3 4.7l1.1-1.1" />
  </IconBase>
);

export const IconExternal = ({ size = 14 }) => (
  <IconBase size={size}>
    <path d="M9 3h4v4M13 3 7.5 8.5M11 9v3a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1h3" />
  </IconBase>
);

export const IconDownload = ({ size = 15 }) => (
  <IconBase size={size}>
    <path d="M8 2.5v8M4.8 7.6 8 10.8l3.2-3.2M3 13h10" />
  </IconBase>
);

export const IconBack = ({ size = 14 }) => (
  <IconBase size={size}>
    <path d="M10 3 5 8l5 5" />
  </IconBase>
);

export const IconWarning = ({ size = 16 }) => (
  <IconBase size={size}>
    <path d="M8 2.2 14.2 13H1.8L8 2.2ZM8 6.5v3M8 11.3v.1" />
  </IconBase>
);

export const IconCheck = ({ size = 16 }) => (
  <IconBase size={size}>
    <circle cx="8" cy="8" r="6" />
    <path d="m5.3 8.2 1.9 1.9 3.5-3.9" />
  </IconBase>
);

export const IconScreen = ({ size = 16 }) => (
  <IconBase size={size}>
    <rect x="2" y="3" width="12" height="8" rx="1.5" />
    <path d="M6 13.5h4" />
  </IconBase>
);

export const IconPointer = ({ size = 16 }) => (
  <IconBase size={size}>
    <path d="m4 2.5 8 4.4-3.6 1.1L7 12 4 2.5Z" />
  </IconBase>
);

// The product mark: outer ring in the lime, inner ring in the brand colour.
export function BrandMark({ size = 22 }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 32 32"
      fill="none"
      aria-hidden="true"
      focusable="false"
    >
      <circle cx="16" cy="16" r="13" stroke="var(--lime)" strokeWidth="4.5" />
      <circle cx="16" cy="16" r="5.5" stroke="var(--brand-ring)" strokeWidth="4" />
    </svg>
  );
}
