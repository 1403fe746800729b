#pragma once
// The update check's one request: a GET of path on the update host over HTTPS, port 443. The host
// is a setting of the build (BREVANEQZ_UPDATE_HOST); a build without one never asks.

#include "update_reply.h"

#include <string>

namespace BrevaneQZ {

inline constexpr char kUpdateUserAgent[] = "BrevaneQZ-UpdateCheck/1.0";

// The update host of this build; empty when none was set.
const char* updateHostName();

// Blocks for the whole request, each phase bounded by 5 s. Any failure (no host, no connection,
// TLS, a timeout, a body over kMaxUpdateReplyBytes) gives ok false, status 0 and an empty body.
HttpResult httpsGet(const std::string& path);

}  // namespace BrevaneQZ
