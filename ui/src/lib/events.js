// The names of the core's events that the pages listen to; every listener
// takes its name from here. tests/contracts/events.json lists them with
// their payloads, and events-contract.test.js holds the pages to it.

// Push-channel and session events the main window follows.
export const CoordinatorEvents = {
  SessionActive: 'coordinator:session_active',
  SessionEnded: 'coordinator:session_ended',
  Connected: 'coordinator:connected',
  Disconnected: 'coordinator:disconnected',
  ReauthRequired: 'auth:reauth_required',
};

// The teacher's control and the screen share.
export const ConsentEvents = {
  Request: 'consent:request',
  Granted: 'consent:granted',
  Revoked: 'consent:revoked',
  ScreenSharing: 'screen:sharing',
};

export const OverlayEvents = {
  Show: 'overlay:show',
};

export const DiagEvents = {
  State: 'diag:state',
};

export const UpdateEvents = {
  Available: 'update:available',
  Installing: 'update:installing',
};
