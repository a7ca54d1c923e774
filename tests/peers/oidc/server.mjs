// An OpenID provider for the identity tests, mounted where the app expects
// the realm's endpoints: /realms/<realm>/protocol/openid-connect/{auth,token,userinfo,logout}.
// Public client "tavrin-desktop" (no secret), loopback redirect on any port,
// PKCE S256, rotating refresh tokens. Prints "READY <port>" once listening.
// Options: --realm NAME (default "tavrin"), --port N (default 0), --events
// (a JSON line {"ev":"signed_in","login"} on stdout for each code grant).
import http from 'node:http';
import Provider from 'oidc-provider';

const args = process.argv.slice(2);
const opt = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const realm = opt('realm', 'tavrin');
const prefix = `/realms/${realm}/protocol/openid-connect`;

const server = http.createServer();
server.listen(Number(opt('port', '0')), '127.0.0.1', () => {
  const { port } = server.address();
  const provider = new Provider(`http://127.0.0.1:${port}${prefix}`, {
    clients: [{
      client_id: 'tavrin-desktop',
      token_endpoint_auth_method: 'none',
      application_type: 'native',
      redirect_uris: ['http://127.0.0.1/tavrin-desktop/callback'],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
    }],
    routes: { authorization: '/auth', token: '/token', userinfo: '/userinfo', end_session: '/session/end' },
    pkce: { required: () => true },
    scopes: ['openid', 'offline_access', 'profile', 'email'],
    claims: {
      openid: ['sub'],
      profile: ['name', 'preferred_username', 'tenant_id', 'tenant_memberships', 'realm_access'],
      email: ['email'],
    },
    // Like the production provider: a refresh token for every code grant of
    // this client (the app asks for offline_access without prompt=consent).
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    expiresWithSession: async () => false,
    rotateRefreshToken: () => true,
    ttl: { AccessToken: 300, RefreshToken: 3600, Grant: 3600, Session: 3600, Interaction: 600, AuthorizationCode: 60 },
    cookies: { keys: ['tavrin-test-cookie-key'] },
    findAccount: async (ctx, id) => ({
      accountId: id,
      claims: async () => ({
        sub: `sub-${id}`,
        preferred_username: id,
        name: `Uczeń ${id}`,
        email: `${id}@example.test`,
        tenant_id: 't1',
        tenant_memberships: [{ sub: 'szkola', tid: 't1' }],
        realm_access: { roles: ['student'] },
      }),
    }),
  });
  if (args.includes('--events')) {
    provider.on('grant.success', (ctx) => {
      if (ctx.oidc.params?.grant_type !== 'authorization_code') return;
      const login = ctx.oidc.entities?.AuthorizationCode?.accountId ?? null;
      process.stdout.write(`${JSON.stringify({ ev: 'signed_in', login })}\n`);
    });
  }
  provider.on('server_error', (ctx, err) => console.error('server_error', err));
  const handle = provider.callback();

  server.on('request', async (req, res) => {
    if (!req.url.startsWith(prefix)) {
      res.writeHead(404).end();
      return;
    }
    // The app's logout: POST client_id and refresh_token; the token is revoked.
    if (req.method === 'POST' && req.url === `${prefix}/logout`) {
      let body = '';
      for await (const chunk of req) body += chunk;
      const form = new URLSearchParams(body);
      const token = await provider.RefreshToken.find(form.get('refresh_token') ?? '');
      if (token) await token.destroy();
      res.writeHead(204).end();
      return;
    }
    req.originalUrl = req.url;
    req.url = req.url.slice(prefix.length) || '/';
    handle(req, res);
  });
  console.log(`READY ${port}`);
});
