// Push-channel and session events the main window follows.
export const CoordinatorEvents = {
  SessionActive: 'coordinator:session_active',
  SessionEnded: 'coordinator:session_ended',
  Connected: 'coordinator:connected',
  Disconnected: 'coordinator:disconnected',
  ReauthRequired: 'auth:reauth_required',
};
