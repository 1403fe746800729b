#pragma once
// What each platform's HTTPS implementation provides to fetchHttps, which has already checked the
// request's host, path and timeouts and catches what is thrown (only an allocation can).

#include "https_get.h"

namespace BrevaneQZ::Platform {

HttpsResponse fetchCheckedHttps(const HttpsRequest& request);

inline HttpsResponse httpsFailure(HttpsError error) {
    HttpsResponse response;
    response.error = error;
    return response;
}

}  // namespace BrevaneQZ::Platform
