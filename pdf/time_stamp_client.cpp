/*
 * Gets a time stamp for a signature value over HTTP and hands back just the token, in DER.
 * AskTimeStamp hashes the signature, has MakeRequest and RequestDer build the query, sends it with
 * Post and checks the reply against the same request, which must therefore outlive the exchange.
 * Failures on this path go through Fail, which throws OutputError with the server's address in the
 * message. CheckTimeStampUrl applies Post's address pattern without contacting the server.
 */
#include "time_stamp_client.h"

#include "command_line.h"
#include "openssl_handles.h"
#include "pending_output.h"

#include <httplib.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ts.h>

#include <chrono>
#include <memory>
#include <regex>

namespace vantrel {

namespace {

using RequestPtr = OpenSslPtr<TS_REQ, TS_REQ_free>;
using ResponsePtr = OpenSslPtr<TS_RESP, TS_RESP_free>;
using VerifyPtr = OpenSslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using ImprintPtr = OpenSslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using AlgorithmPtr = OpenSslPtr<X509_ALGOR, X509_ALGOR_free>;
using IntegerPtr = OpenSslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using NumberPtr = OpenSslPtr<BIGNUM, BN_free>;

// A server's answer is a token and the server's certificates: far less than this.
constexpr std::size_t kMaxAnswer = std::size_t(1) << 20;

// Group 1 is the scheme, host and optional port, which httplib::Client takes; group 4 is the path
// with any query, possibly missing. A user name before the host, a fragment or white space makes
// the match fail.
const std::regex& UrlPattern() {
    static const std::regex pattern(R"(^(https?://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?)(/[^\s#]*)?$)");
    return pattern;
}

// Empties OpenSSL's error queue of this thread, so that a later OpenSSL call does not report
// leftovers from here.
[[noreturn]] void Fail(const std::string& url, const std::string& why) {
    ERR_clear_error();
    throw OutputError("the time-stamping server " + url + " " + why);
}

// The request's DER: the digest, a nonce and a wish for the server's certificate.
std::string RequestDer(const RequestPtr& request) {
    // Given a null pointer, i2d_TS_REQ allocates the buffer itself, hence the OPENSSL_free after
    // copying. An empty result means failure.
    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(request.get(), &der);
    if (length <= 0) return {};
    std::string out(reinterpret_cast<char*>(der), std::size_t(length));
    OPENSSL_free(der);
    return out;
}

// Returns null if any step fails. The TS setters copy what they are given, so the handles here
// still free their own objects.
RequestPtr MakeRequest(const unsigned char (&digest)[SHA256_DIGEST_LENGTH]) {
    RequestPtr request(TS_REQ_new());
    ImprintPtr imprint(TS_MSG_IMPRINT_new());
    AlgorithmPtr algorithm(X509_ALGOR_new());
    NumberPtr random(BN_new());
    if (!request || !imprint || !algorithm || !random || TS_REQ_set_version(request.get(), 1) != 1 ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest), SHA256_DIGEST_LENGTH) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 || BN_rand(random.get(), 63, 0, 0) != 1)
        return nullptr;
    // BN_rand with 0 as its third argument sets the highest bit, so the nonce has exactly 63 bits:
    // it lies between 2^62 and 2^63 - 1.
    IntegerPtr nonce(BN_to_ASN1_INTEGER(random.get(), nullptr));
    if (!nonce || TS_REQ_set_nonce(request.get(), nonce.get()) != 1 || TS_REQ_set_cert_req(request.get(), 1) != 1)
        return nullptr;
    return request;
}

// The server's answer to der, within seconds and kMaxAnswer bytes.
std::string Post(const std::string& url, int seconds, const std::string& der) {
    std::smatch parts;
    if (!std::regex_match(url, parts, UrlPattern())) Fail(url, "is not an http:// or https:// address");
    httplib::Client client(parts[1].str());
    client.set_connection_timeout(std::chrono::seconds(seconds));
    client.set_read_timeout(std::chrono::seconds(seconds));
    client.set_write_timeout(std::chrono::seconds(seconds));
    // The client's timeouts limit single waits, which a server sending a few bytes at a time could
    // keep meeting. The receiver therefore also compares each arriving piece of the body with one
    // deadline for the whole exchange.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    httplib::Request request;
    request.method = "POST";
    request.path = parts[4].length() > 0 ? parts[4].str() : "/";
    request.set_header("Content-Type", "application/timestamp-query");
    request.set_header("Accept", "application/timestamp-reply");
    request.body = der;
    std::string answer;
    bool tooSlow = false, tooLarge = false;
    // Returning false makes httplib stop the transfer; the flag set in the same expression records
    // why. A body of exactly 1,048,576 bytes still passes, one byte more does not.
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        if (std::chrono::steady_clock::now() > deadline) return !(tooSlow = true);
        if (answer.size() + length > kMaxAnswer) return !(tooLarge = true);
        answer.append(data, length);
        return true;
    };
    const httplib::Result result = client.send(request);
    // The flags come before the result, because a transfer stopped by the receiver also gives a
    // failed result, whose error would hide the real reason.
    if (tooSlow) Fail(url, "did not answer within " + std::to_string(seconds) + " s");
    if (tooLarge) Fail(url, "answered with more than 1 MiB");
    if (!result) {
        const bool timedOut = result.error() == httplib::Error::Read || result.error() == httplib::Error::Connection ||
                              result.error() == httplib::Error::ConnectionTimeout;
        Fail(url, timedOut ? "did not answer within " + std::to_string(seconds) + " s"
                           : "cannot be reached (" + httplib::to_string(result.error()) + ")");
    }
    // A redirect ends here too, since the client is not told to follow one.
    if (result->status != 200) Fail(url, "answered HTTP status " + std::to_string(result->status));
    return answer;
}

}  // namespace

void CheckTimeStampUrl(const std::string& url) {
    // The message quotes at most the first 200 characters of the argument.
    if (!std::regex_match(url, UrlPattern()))
        throw UsageError("--sign-tsa takes an http:// or https:// address, not '" + url.substr(0, 200) + "'");
}

std::string AskTimeStamp(const std::string& url, int seconds, const std::string& signature) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Just this digest goes into the request, not the signature value itself.
    SHA256(reinterpret_cast<const unsigned char*>(signature.data()), signature.size(), digest);
    const RequestPtr request = MakeRequest(digest);
    const std::string der = request ? RequestDer(request) : std::string();
    if (der.empty()) Fail(url, "could not be asked: no request could be made");
    const std::string answer = Post(url, seconds, der);
    const unsigned char* at = reinterpret_cast<const unsigned char*>(answer.data());
    // d2i_TS_RESP moves the pointer past what it parsed, so comparing it with the end refuses an
    // answer with extra bytes after the response.
    ResponsePtr response(d2i_TS_RESP(nullptr, &at, long(answer.size())));
    if (!response || at != reinterpret_cast<const unsigned char*>(answer.data()) + answer.size())
        Fail(url, "answered with something that is not a time-stamp response");
    // The token must be granted, over these bytes, for this nonce; whom the server's own
    // certificate chains to is for the reader's trust settings.
    VerifyPtr check(TS_REQ_to_TS_VERIFY_CTX(request.get(), nullptr));
    if (!check) Fail(url, "could not be checked: out of memory");
    // The context took the imprint and nonce from the request; these flags choose which of its
    // checks run. The response's status needs no flag, as TS_RESP_verify_response always looks at
    // it.
    TS_VERIFY_CTX_set_flags(check.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    // The reason is read from the error queue while the argument is built, before Fail clears that
    // queue.
    if (TS_RESP_verify_response(check.get(), response.get()) != 1)
        Fail(url, "refused or answered for something else (" + std::string(ERR_reason_error_string(ERR_peek_error()) != nullptr ? ERR_reason_error_string(ERR_peek_error()) : "no reason given") + ")");
    // The token still belongs to the response, so it is not freed here; only its encoded copy is.
    PKCS7* token = TS_RESP_get_token(response.get());
    unsigned char* tokenDer = nullptr;
    const int length = token != nullptr ? i2d_PKCS7(token, &tokenDer) : 0;
    if (length <= 0) Fail(url, "answered without a token");
    std::string out(reinterpret_cast<char*>(tokenDer), std::size_t(length));
    OPENSSL_free(tokenDer);
    return out;
}

}  // namespace vantrel
