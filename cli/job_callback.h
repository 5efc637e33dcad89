// Callbacks of the service's jobs: when a job ends, its result POSTed to the address its
// request named, if the operator allows that host. The body is signed with the operator's
// key (HMAC-SHA256, in the header X-Vantrel-Signature: sha256=HEX) so that the receiver can
// trust it. The address a host name resolves to is checked before connecting: loopback,
// link-local, private and other local addresses only when the operator lists that very
// address. Redirects are not followed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

struct CallbackPolicy {
    std::vector<std::string> allowedHosts;  // host names or addresses, as written in URLs (lower case)
    std::string key;                        // the HMAC key
    double seconds = 10;                    // connecting and each read
    bool enabled() const { return !allowedHosts.empty(); }
};

// Throws UsageError (named for the request's field) unless url is an http:// or https://
// address of an allowed host.
void CheckCallback(const CallbackPolicy& policy, const std::string& url);

// HMAC-SHA256 of body under key, in lower-case hexadecimal.
std::string CallbackSignature(const std::string& key, std::string_view body);

// POSTs body to url, signed; returns "" once the receiver answered 2xx, else why not.
std::string DeliverCallback(const CallbackPolicy& policy, const std::string& url, const std::string& jobId,
                            const std::string& state, const std::string& contentType, std::string_view body);

}  // namespace vantrel
