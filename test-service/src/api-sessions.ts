// Session requests, the public configuration and the sign-in method listing.

import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { answer, refusalReply, type ApiRequest, type Reply } from './routing.js';
import {
  clearedSessionCookies,
  endSessionOfCookies,
  refreshSession as renewSession,
  sessionExpiresAt,
  type SessionAuth,
} from './sessions.js';

export function getConfig(core: ServiceCore): Reply {
  const c = core.settings.serverConfig;
  return answer({
    success: true,
    data: {
      argon2_memory: c.argon2Memory,
      argon2_iterations: c.argon2Iterations,
      argon2_parallelism: c.argon2Parallelism,
      argon2_rekey_memory: c.argon2RekeyMemory,
      argon2_rekey_iterations: c.argon2RekeyIterations,
      argon2_rekey_parallelism: c.argon2RekeyParallelism,
      attachment_chunk_size: c.attachmentChunkSize,
      welcome_tree_version: c.welcomeTreeVersion,
    },
  });
}

export function getVersion(core: ServiceCore): Reply {
  return answer({ success: true, version: core.settings.version });
}

export function getSession(_core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  return answer({
    success: true,
    session: {
      user_id: auth.user.id,
      username: auth.user.username,
      email: auth.user.email,
      is_email_verified: auth.user.isEmailVerified,
      issued_at: isoTime(auth.session.issuedAt),
      expires_at: sessionExpiresAt(auth.session),
    },
  });
}

export function refreshSession(core: ServiceCore, request: ApiRequest): Reply {
  const renewed = renewSession(core, request.cookies);
  // A refused refresh also drops the dead cookies from the client's jar.
  if (!renewed.ok) return refusalReply(renewed.error, clearedSessionCookies());
  return answer(
    { success: true, session_expires_at: sessionExpiresAt(renewed.value.session) },
    200,
    renewed.value.cookies,
  );
}

/** Always succeeds: whatever session the cookies name ends, and the cookies are cleared. */
export function logout(core: ServiceCore, request: ApiRequest): Reply {
  endSessionOfCookies(core, request.cookies);
  return answer({ success: true }, 200, clearedSessionCookies());
}
