// A room token for the media-server stand-in, which reads its claims and
// does not check the signature.
const b64 = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');

export function roomToken(identity, name, room, expiresAt) {
  const claims = { sub: identity, name, video: { room, roomJoin: true }, exp: expiresAt };
  return `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64(claims)}.${Buffer.from('demo').toString('base64url')}`;
}
