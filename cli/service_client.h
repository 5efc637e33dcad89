// A running `vantrel serve` spoken to over HTTP(S), for `vantrel convert --server URL`: a
// warm engine for scripts that convert one file per call.
#pragma once

#include "conversion_options.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

class OutputSink;

class ServiceClient {
public:
    // url: http://HOST[:PORT][/PATH] or https://...; PATH is where a reverse proxy puts the
    // service. Throws UsageError when url is not such an address.
    // apiKey: sent as Authorization: Bearer when not empty; caFile: the certificates (PEM)
    // an https service's certificate is checked against, the system's when empty.
    explicit ServiceClient(const std::string& url, std::string apiKey = "", std::string caFile = "");
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // Sends the document at path (named name, for the service's Content-Disposition) with
    // the options as the form's fields to POST /convert and writes the PDF answered into
    // output, committed once it is all there. A full queue (429) is waited out as its
    // Retry-After says, up to a few minutes. Throws Error: the service's refusal with the
    // kind it named, or that it cannot be reached; Cancelled when cancel is set.
    // The documents (path, name), in that order, merged by the service into one PDF.
    void Convert(const std::vector<std::pair<std::string, std::string>>& documents, const ConversionOptions& options,
                 OutputSink& output, const std::atomic<bool>& cancel);
    void Convert(const std::string& path, const std::string& name, const ConversionOptions& options, OutputSink& output,
                 const std::atomic<bool>& cancel);

    // The address as given, for messages.
    const std::string& url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
