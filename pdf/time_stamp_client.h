// The client of an RFC 3161 time-stamping server: a request over HTTP (or HTTPS) for a
// token over a signature's value, its answer checked against what was asked.
#pragma once

#include <string>

namespace vantrel {

// Throws UsageError unless url is an http:// or https:// address of a server.
void CheckTimeStampUrl(const std::string& url);

// The time-stamp token (a CMS SignedData, DER) the server at url gives for the SHA-256
// digest of signature, within seconds. Throws OutputError: no answer in time, an answer
// that is not a granted time stamp, or one over other bytes or with another nonce.
std::string AskTimeStamp(const std::string& url, int seconds, const std::string& signature);

}  // namespace vantrel
