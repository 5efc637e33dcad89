// The signer of finished PDFs: a certificate, its private key and the certificates
// between it and a trusted root, read once from the operator's files (at start, for the
// service and the workers) and held only in memory. It makes the CMS a PAdES signature
// carries, time-stamped by the operator's time-stamping server where one is set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

// Where a signer comes from: PEM files, and the time-stamping server (RFC 3161) asked for
// a token over each signature. All of it is the operator's, never a document's or a request's.
struct SignerFiles {
    std::string certificate, key, chain;  // chain: intermediates, may be empty
    std::string keyPassphrase;            // what opens an encrypted key; may be empty
    std::string timeStampUrl;             // http:// or https://; empty: no time stamp
    int timeStampSeconds = 30;            // how long the server may take to answer
};

using Sha256Digest = std::array<std::uint8_t, 32>;

class Signer {
public:
    // Reads the files and checks them: each can be read and holds what it should, the key
    // opens (with its passphrase) and belongs to the certificate, and signs. Throws
    // UsageError naming the file.
    static std::shared_ptr<const Signer> Load(const SignerFiles& files);
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    // Who signs: the certificate subject's common name (its whole subject when it has none).
    const std::string& name() const;
    // Empty while the certificate is valid; otherwise why not, in words ("the signing
    // certificate expired on 2026-12-31 23:59 UTC").
    std::string validityProblem() const;
    bool timeStamped() const;
    // Bytes to set aside in the PDF for what Sign returns.
    std::size_t reserve() const;

    // A detached CMS SignedData (DER) over content of that SHA-256 digest, as PAdES B-B asks
    // (content type, message digest and signing-certificate-v2 signed; no signing time, the
    // PDF says when), with a time-stamp token over its signature (B-T) where a server is set.
    // Throws OutputError (the time-stamping server does not answer in time, or refuses).
    std::string Sign(const Sha256Digest& digest) const;

private:
    Signer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel
