#include "service_client.h"

#include "command_line.h"
#include "commands.h"
#include "conversion_form.h"
#include "file_bytes.h"
#include "output_sink.h"
#include "refusal.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <iterator>
#include <regex>
#include <thread>

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// Documents larger than this are not sent (the service takes 100 MB unless told more).
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t(1) << 30;
// How long a full queue is waited out in all.
constexpr auto kQueueWait = std::chrono::minutes(5);

std::string Unreachable(const std::string& url, httplib::Error error) {
    switch (error) {
        case httplib::Error::Connection: return "cannot reach the service at " + url + ": nothing answers there";
        case httplib::Error::ConnectionTimeout: return "cannot reach the service at " + url + ": it does not answer";
        case httplib::Error::Read: return "the service at " + url + " closed the connection before it answered";
        case httplib::Error::Write: return "the service at " + url + " stopped taking the document";
        case httplib::Error::SSLConnection:
        case httplib::Error::SSLLoadingCerts: return "cannot make a secure connection to " + url;
        case httplib::Error::SSLServerVerification: return "the service at " + url + " has a certificate this machine does not trust";
        case httplib::Error::Canceled: return "cancelled";
        default: return "the service at " + url + " cannot be used: " + httplib::to_string(error);
    }
}

}  // namespace

struct ServiceClient::Impl {
    std::string url;
    std::string origin;  // scheme://host:port
    std::string prefix;  // the path before /convert, without a trailing slash
    std::string apiKey, caFile;
};

ServiceClient::ServiceClient(const std::string& url, std::string apiKey, std::string caFile)
    : impl_(std::make_unique<Impl>()) {
    impl_->apiKey = std::move(apiKey);
    impl_->caFile = std::move(caFile);
    // A service that refuses a document before reading it all closes the connection under
    // the upload: the write must fail with EPIPE (and its answer be read), not end us.
    IgnoreBrokenPipes();
    static const std::regex address(R"(^(https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?)(/[^?#\s]*)?$)");
    std::smatch match;
    if (!std::regex_match(url, match, address))
        throw UsageError("--server takes an address such as http://127.0.0.1:3000, not '" + url.substr(0, 200) + "'");
    impl_->url = url;
    impl_->origin = match[1];
    impl_->prefix = match[4];
    while (!impl_->prefix.empty() && impl_->prefix.back() == '/') impl_->prefix.pop_back();
}

ServiceClient::~ServiceClient() = default;

const std::string& ServiceClient::url() const { return impl_->url; }

void ServiceClient::Convert(const std::string& path, const std::string& name, const ConversionOptions& options,
                            OutputSink& output, const std::atomic<bool>& cancel) {
    Convert(std::vector<std::pair<std::string, std::string>>{{path, name}}, options, output, cancel);
}

void ServiceClient::Convert(const std::vector<std::pair<std::string, std::string>>& documents,
                            const ConversionOptions& options, OutputSink& output, const std::atomic<bool>& cancel) {
    httplib::MultipartFormDataItems form;
    for (const auto& [path, name] : documents) {
        std::vector<std::uint8_t> document;
        if (!ReadWholeFile(path, document, kMaxDocumentBytes))
            throw Error(ErrorKind::Input, "cannot read " + name + " (or it is larger than 1 GiB)");
        form.push_back({"file", std::string(document.begin(), document.end()), name, "application/octet-stream"});
    }
    for (const auto& [field, value] : ConversionFormFields(options)) form.push_back({field, value, "", ""});
    // Several documents are one PDF of them all.
    if (documents.size() > 1) form.push_back({"merge", "true", "", ""});

    httplib::Client client(impl_->origin);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_write_timeout(std::chrono::seconds(60));
    // The service bounds the time a document may take; this only ends a wait on a service
    // that no longer answers at all.
    client.set_read_timeout(std::chrono::hours(1));
    client.set_keep_alive(false);
    if (!impl_->apiKey.empty()) client.set_bearer_token_auth(impl_->apiKey.c_str());
    if (!impl_->caFile.empty()) client.set_ca_cert_path(impl_->caFile.c_str());

    const Clock::time_point queueDeadline = Clock::now() + kQueueWait;
    for (;;) {
        if (cancel.load()) throw Error(ErrorKind::Cancelled, "cancelled");
        // The request runs on a thread of its own so that Ctrl-C can end it: stop() closes
        // the connection under it.
        auto answer = std::async(std::launch::async, [&] { return client.Post(impl_->prefix + "/convert", form); });
        while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (cancel.load()) client.stop();
        httplib::Result result = answer.get();
        if (cancel.load()) throw Error(ErrorKind::Cancelled, "cancelled");
        if (!result) throw Error(ErrorKind::Engine, Unreachable(impl_->url, result.error()));
        const httplib::Response& response = *result;

        if (response.status == 429 && Clock::now() < queueDeadline) {
            long wait = std::strtol(response.get_header_value("Retry-After").c_str(), nullptr, 10);
            wait = std::clamp(wait, 1L, 30L);
            for (long tenth = 0; tenth < wait * 10 && !cancel.load(); ++tenth)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (response.status == 200) {
            if (response.body.compare(0, 5, "%PDF-") != 0)
                throw Error(ErrorKind::Engine, "the service at " + impl_->url + " answered something that is not a PDF");
            output.Write(response.body.data(), response.body.size());
            output.Commit();
            return;
        }
        Refusal refusal;
        if (ReadRefusalJson(response.body, refusal))
            throw Error(ErrorKindOfRefusal(refusal.kind), refusal.message);
        throw Error(ErrorKind::Engine, "the service at " + impl_->url + " answered with status " +
                                           std::to_string(response.status));
    }
}

}  // namespace vantrel
