#include "update_fetch.h"

#include "platform/https_get.h"

namespace BrevaneQZ {

const char* updateHostName() { return BREVANEQZ_UPDATE_HOST; }

HttpResult httpsGet(const std::string& path) {
    Platform::HttpsRequest request;
    request.host = updateHostName();
    if (request.host.empty()) return {};
    request.path = path;
    request.userAgent = kUpdateUserAgent;
    request.maxBodyBytes = kMaxUpdateReplyBytes;
    Platform::HttpsResponse response = Platform::fetchHttps(request);
    if (response.error != Platform::HttpsError::kNone) return {};
    const bool ok = response.status >= 200 && response.status <= 299;
    return {ok, response.status, std::move(response.body)};
}

}  // namespace BrevaneQZ
