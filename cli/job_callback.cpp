/*
 * Sends a job's result to the address its request named, once the host has been found acceptable.
 * CheckCallback tests the URL and its host against the operator's list and throws, which suits
 * refusing a request; DeliverCallback makes the same tests again, resolves the host, turns down
 * local addresses that are not listed themselves, and posts the signed body. A delivery that fails
 * comes back as text, an empty string standing for success. No state is kept between calls, the
 * policy being passed in each time.
 */
#include "job_callback.h"

#include "command_line.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace vantrel {

namespace {

struct CallbackUrl {
    std::string scheme, host, port, path;
};

// Group 2 is the host, brackets kept for an IPv6 address, group 4 the digits of the port and group
// 5 the path with its query. User names, fragments, white space and a query without a slash before
// it do not match: host?x=1 is refused, host/?x=1 gives the path /?x=1.
bool ParseUrl(const std::string& url, CallbackUrl& parts) {
    static const std::regex pattern(R"(^(https?)://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:([0-9]{1,5}))?(/[^\s#]*)?$)");
    std::smatch match;
    if (url.size() > 2048 || !std::regex_match(url, match, pattern)) return false;
    parts.scheme = match[1];
    parts.host = match[2];
    // Lower case, because Listed compares exactly and the policy holds lower-case names.
    std::transform(parts.host.begin(), parts.host.end(), parts.host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    parts.port = match[4].length() > 0 ? match[4].str() : parts.scheme == "https" ? "443" : "80";
    parts.path = match[5].length() > 0 ? match[5].str() : "/";
    // The pattern lets at most five digits through, so stoi cannot overflow, but 0 and numbers
    // such as 70000 still have to be refused here.
    return std::stoi(parts.port) > 0 && std::stoi(parts.port) < 65536;
}

bool Listed(const CallbackPolicy& policy, const std::string& name) {
    return std::find(policy.allowedHosts.begin(), policy.allowedHosts.end(), name) != policy.allowedHosts.end();
}

// Whether an address is this machine's or its network's own rather than the Internet's.
bool LocalAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
        // Compares the top bits only. For 0xAC100000 with 12 bits both sides shift by 20:
        // 0xAC1FFFFF gives 0xAC1 and is inside, 0xAC200000 gives 0xAC2 and is outside. The address
        // must be in host order for this, hence ntohl above.
        const auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x00000000, 8) || in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) ||
               in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0x64400000, 10) || in(0xE0000000, 4) || a == 0xFFFFFFFF;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // An IPv4 address carried in IPv6 has its four bytes at offset 12. It is judged by the
        // IPv4 ranges, as the IPv6 tests below would not recognise a mapped loopback or private
        // address.
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            sockaddr_in four{};
            four.sin_family = AF_INET;
            std::memcpy(&four.sin_addr, a.s6_addr + 12, 4);
            return LocalAddress(reinterpret_cast<const sockaddr*>(&four));
        }
        return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
               IN6_IS_ADDR_MULTICAST(&a) || (a.s6_addr[0] & 0xFE) == 0xFC;
    }
    // An unknown family counts as local, the answer that leads to refusal.
    return true;
}

// Stays empty for other families, which makes ResolveChecked skip the entry.
std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// The address to connect to: the host's first address, refused when it is a local one the
// operator did not list as such. Empty with why set when there is none to use.
std::string ResolveChecked(const CallbackPolicy& policy, const CallbackUrl& url, std::string& why) {
    std::string host = url.host;
    // Brackets belong to the URL's spelling; getaddrinfo takes the bare address.
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    // One socket type, so that an address is not returned once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), url.port.c_str(), &hints, &found) != 0 || found == nullptr) {
        why = "the callback host " + url.host + " cannot be resolved";
        return {};
    }
    std::string chosen;
    for (addrinfo* a = found; a != nullptr && chosen.empty(); a = a->ai_next) {
        const std::string text = AddressText(a->ai_addr);
        if (text.empty()) continue;
        // The address itself must be listed: a listed name that resolves to a private address is
        // not enough. The list is written as in URLs, so an IPv6 address is looked up in brackets
        // too.
        if (LocalAddress(a->ai_addr) && !Listed(policy, text) && !Listed(policy, "[" + text + "]")) {
            why = "the callback host " + url.host + " is at " + text +
                  ", a local address the service sends nothing to unless --callback-allow lists it";
            continue;
        }
        // Brackets again, since the caller appends a colon and the port. This ends the loop; why
        // may still hold the refusal of an earlier address, so the returned text is what tells
        // success.
        chosen = a->ai_family == AF_INET6 ? "[" + text + "]" : text;
    }
    freeaddrinfo(found);
    return chosen;
}

}  // namespace

void CheckCallback(const CallbackPolicy& policy, const std::string& url) {
    if (!policy.enabled()) throw UsageError("this service makes no callbacks (it was started without --callback-allow)");
    CallbackUrl parts;
    if (!ParseUrl(url, parts)) throw UsageError("the field callback takes an http:// or https:// address");
    if (!Listed(policy, parts.host))
        throw UsageError("the field callback names the host " + parts.host.substr(0, 255) + ", which this service does not call");
}

std::string CallbackSignature(const std::string& key, std::string_view body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
         digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xA7 becomes a, then 7, and the 32 bytes of SHA-256 make 64
        // characters.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string DeliverCallback(const CallbackPolicy& policy, const std::string& url, const std::string& jobId,
                            const std::string& state, const std::string& contentType, std::string_view body) {
    CallbackUrl parts;
    if (!policy.enabled() || !ParseUrl(url, parts) || !Listed(policy, parts.host)) return "the callback is not allowed";
    std::string why;
    const std::string address = ResolveChecked(policy, parts, why);
    if (address.empty()) return why;
    // Plain HTTP goes to the address checked (no second lookup to be answered otherwise);
    // HTTPS to the name, whose certificate must be the host's.
    const std::string origin = parts.scheme + "://" + (parts.scheme == "http" ? address : parts.host) + ":" + parts.port;
    httplib::Client client(origin);
    const auto seconds = std::chrono::milliseconds(long(policy.seconds * 1000));
    client.set_connection_timeout(seconds);
    client.set_read_timeout(seconds);
    client.set_write_timeout(seconds);
    client.set_follow_location(false);
    // Set by hand because a plain HTTP origin holds the address, not the name the receiver
    // expects. The port is left out when it is the scheme's own: https with 443 sends the bare
    // host, with 8443 host:8443.
    httplib::Headers headers{{"Host", parts.host + (parts.port == (parts.scheme == "https" ? "443" : "80") ? "" : ":" + parts.port)},
                             {"X-Vantrel-Job", jobId},
                             {"X-Vantrel-Status", state},
                             {"X-Vantrel-Signature", "sha256=" + CallbackSignature(policy.key, body)}};
    const httplib::Result result = client.Post(parts.path, headers, body.data(), body.size(), contentType);
    if (!result) return "the callback to " + parts.host + " failed (" + httplib::to_string(result.error()) + ")";
    // Redirects are not followed, so a 302 ends here as a failure too.
    if (result->status < 200 || result->status > 299)
        return "the callback to " + parts.host + " was answered with status " + std::to_string(result->status);
    return {};
}

}  // namespace vantrel
