/*
 * verify rebuilds the signature from the request as received and compares it with the one sent. It
 * gathers headers under lowercase names, reads the fields of the Authorization header, and builds
 * the canonical request from the method, path, sorted query, signed headers and payload hash. It
 * then hashes that into the string to sign under the credential scope and derives the signing key
 * through a chain of HMACs over the scope's parts. Any step that cannot go on returns a short
 * reason instead.
 */
#pragma once
// A strict check of AWS Signature Version 4, written from the published algorithm, that a
// test server runs on every request it receives, as the cloud service's own verifier does:
// each header the Authorization names must be in the request, and the signature must be the
// one the secret gives over the request as it arrived. Header-only; any thread.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sigv4test {

// A request as the server received it: target is the path with the raw query.
struct Received {
    std::string method;
    std::string target;
    // Headers are a vector so that repeated names and their arrival order survive until verify
    // joins them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Each byte becomes two lowercase digits, high nibble first, so 0x3f gives "3f".
inline std::string hex(const unsigned char* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The lowercase hex SHA-256 of the data, the form used for both the payload hash and the canonical
// request hash.
inline std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return hex(digest, sizeof digest);
}

// Returns the raw digest bytes, not hex, so that each step of the key chain can key the next HMAC.
// Hex is applied only to the final signature. HMAC sets n to the digest length.
inline std::string hmac(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &n);
    return std::string(reinterpret_cast<const char*>(out), n);
}

// Casting to unsigned char keeps std::tolower from receiving a negative char value, which is
// undefined behaviour.
inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Leading and trailing blanks removed, runs of blanks inside made one.
inline std::string canonicalValue(const std::string& value) {
    // For example, "  a \t b  " gives "a b". blank is set only once some output exists, so leading
    // blanks are dropped, and a space is written only before a following nonblank, so trailing
    // blanks are dropped.
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// std::getline yields no empty final part, so "a;b;" gives {"a", "b"} and "" gives nothing, while
// a leading separator still gives an empty first part.
inline std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) out.push_back(part);
    return out;
}

// Empty when the request is signed correctly with the secret; otherwise why it is not.
inline std::string verify(const Received& request, const std::string& secret) {
    std::map<std::string, std::vector<std::string>> headers;
    // Each name is lowercased and each value canonicalized, and repeated headers collect under one
    // name in arrival order.
    for (const auto& [name, value] : request.headers) headers[lower(name)].push_back(canonicalValue(value));
    // one() returns a header only when it was sent exactly once, so a repeated Authorization or
    // x-amz-date header counts as missing.
    auto one = [&](const std::string& name) -> std::optional<std::string> {
        auto it = headers.find(name);
        if (it == headers.end() || it->second.size() != 1) return std::nullopt;
        return it->second[0];
    };

    const auto authorization = one("authorization");
    const std::string algorithm = "AWS4-HMAC-SHA256 ";
    if (!authorization || authorization->rfind(algorithm, 0) != 0) return "no SigV4 Authorization";
    std::map<std::string, std::string> fields;
    // Each comma-separated field is trimmed and then split at its first '=', so later '='
    // characters stay in the value. Parts with no '=' are dropped.
    for (std::string part : split(authorization->substr(algorithm.size()), ',')) {
        part = canonicalValue(part);
        const auto eq = part.find('=');
        if (eq != std::string::npos) fields[part.substr(0, eq)] = part.substr(eq + 1);
    }
    // The credential must have five slash-separated parts ending in "aws4_request", and its second
    // part must equal the first eight characters of x-amz-date.
    const auto credential = split(fields["Credential"], '/');
    if (credential.size() != 5 || credential[4] != "aws4_request") return "malformed credential scope";
    const auto amzDate = one("x-amz-date");
    if (!amzDate || amzDate->substr(0, 8) != credential[1]) return "x-amz-date missing or not the scope's day";

    // Canonical request.
    const auto question = request.target.find('?');
    // With no '?', substr(0, npos) keeps the whole target. The path is used exactly as received,
    // without re-encoding.
    std::string path = request.target.substr(0, question);
    if (path.empty()) path = "/";
    std::vector<std::string> query;
    // An item with no '=' gets one appended, so "a" takes part as "a=". Items are then sorted as
    // whole "name=value" strings in byte order.
    if (question != std::string::npos)
        for (const auto& item : split(request.target.substr(question + 1), '&'))
            query.push_back(item.find('=') == std::string::npos ? item + "=" : item);
    std::sort(query.begin(), query.end());
    std::string canonicalQuery;
    for (const auto& item : query) canonicalQuery += (canonicalQuery.empty() ? "" : "&") + item;

    const std::string signedHeaders = fields["SignedHeaders"];
    std::string canonicalHeaders;
    // Headers are taken in the order the SignedHeaders field lists them, each must have been sent,
    // and repeated values are joined with commas.
    for (const auto& name : split(signedHeaders, ';')) {
        auto it = headers.find(name);
        if (it == headers.end()) return "signed header \"" + name + "\" was not sent";
        std::string joined;
        for (const auto& v : it->second) joined += (joined.empty() ? "" : ",") + v;
        canonicalHeaders += name + ":" + joined + "\n";
    }
    // The payload hash is the x-amz-content-sha256 header when it was sent once; otherwise it is
    // computed from the body.
    const std::string payload = one("x-amz-content-sha256").value_or(sha256Hex(request.body));
    // Each canonical header line already ends in "\n", so the added "\n" leaves a blank line
    // before the signed header list.
    const std::string canonical = request.method + "\n" + path + "\n" + canonicalQuery + "\n" + canonicalHeaders + "\n" +
                                  signedHeaders + "\n" + payload;

    const std::string scope = credential[1] + "/" + credential[2] + "/" + credential[3] + "/aws4_request";
    const std::string toSign = "AWS4-HMAC-SHA256\n" + *amzDate + "\n" + scope + "\n" + sha256Hex(canonical);
    // The signing key chains HMACs starting from "AWS4" plus the secret, over credential parts 1,
    // 2 and 3 and then "aws4_request".
    std::string key = hmac("AWS4" + secret, credential[1]);
    key = hmac(key, credential[2]);
    key = hmac(key, credential[3]);
    key = hmac(key, "aws4_request");
    const std::string mac = hmac(key, toSign);
    const std::string signature = hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
    // A missing Signature field reads as "" through map operator[], which never equals the
    // 64-digit hex signature.
    if (signature != fields["Signature"]) return "signature does not match";
    return {};
}

} // namespace sigv4test
