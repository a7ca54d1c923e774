// Built-in addresses of the main window.

// The platform's web application (the school's subdomain replaces its first label).
export const webAppOrigin = 'https://app.tavrin.app';

// The product site's privacy page.
export const privacyPolicyUrl = 'https://tavrin.app/privacy';
