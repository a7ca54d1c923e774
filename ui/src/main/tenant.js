// Addresses of the platform's web application for the signed-in student's
// school: the school's subdomain replaces the first label of the web app host.

const IPV4 = /^\d+\.\d+\.\d+\.\d+$/;
// One DNS label: letters, digits and inner hyphens, at most 63 characters.
const DNS_LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/i;

export function parentDomain(origin) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    return null;
  }
  const host = url.hostname;
  if (url.port || host === 'localhost' || IPV4.test(host)) return null;
  const labels = host.split('.');
  return labels.length > 2 ? labels.slice(1).join('.') : null;
}

// A subdomain from outside that is not one plain DNS label never steers the
// address: the base address is used instead.
export function tenantAppUrl(origin, path, subdomain) {
  const base = origin.endsWith('/') ? origin.slice(0, -1) : origin;
  if (!subdomain || typeof subdomain !== 'string' || !DNS_LABEL.test(subdomain)) return base + path;
  const parent = parentDomain(origin);
  if (!parent) return base + path;
  const scheme = base.startsWith('http://') ? 'http:' : 'https:';
  return `${scheme}//${subdomain}.${parent}${path}`;
}
