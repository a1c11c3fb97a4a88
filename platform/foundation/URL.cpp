/*
 * Parses URL text into scheme, user info, host, port, path, query and fragment, and builds query
 * strings from key/value items. parse first screens the whole text for URL characters, then splits
 * from the right end inward: fragment, query, authority, then host and port. It stores a canonical
 * text with scheme and host lowercased. build percent-encodes items with percentEncode and sends
 * the result back through parse, so every built URL passes the same checks. parseItems and
 * percentDecode undo that encoding when reading a query.
 */
#include "platform/foundation/URL.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>

namespace platform {

namespace {

// The RFC 3986 unreserved set; percentEncode passes these bytes through unescaped.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Returns -1 for any non-hex character, which the escape checks below treat as a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Characters that may appear anywhere in a URL's text: printable ASCII except space and the
// ones a URL never carries unescaped. '%' must start a two-digit escape.
bool hasOnlyUrlCharacters(const std::string& text) {
    static constexpr const char* excluded = "\"<>\\^`{|}";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Rejects control bytes, space, DEL and every non-ASCII byte, so raw UTF-8 must already be
        // percent-encoded.
        if (c <= 0x20 || c >= 0x7f || std::strchr(excluded, c)) return false;
        if (c == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0))
            return false;
    }
    return true;
}

// Checks characters only, not the structure of labels. '%' may pass here because
// hasOnlyUrlCharacters has already checked every escape in the text.
bool isValidRegName(const std::string& host) {
    static constexpr const char* allowed = "-._~%!$&'()*+,;=";
    for (unsigned char c : host)
        if (!std::isalnum(c) && !std::strchr(allowed, c)) return false;
    return true;
}

bool isValidIPv6(const std::string& literal) {
    std::string address = literal;
    // A zone suffix such as "fe80::1%25eth0" is cut off before inet_pton sees the address. An
    // empty zone like "fe80::1%25" is rejected.
    if (auto zone = address.find("%25"); zone != std::string::npos) {
        if (zone + 3 >= address.size()) return false;
        address.resize(zone);
    }
    in6_addr out{};
    return ::inet_pton(AF_INET6, address.c_str(), &out) == 1;
}

} // namespace

std::optional<URL> URL::parse(const std::string& text) {
    if (text.empty() || !hasOnlyUrlCharacters(text)) return std::nullopt;

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const auto colon = text.find(':');
    // The first ':' ends the scheme, so the scheme must start the text with a letter. Text such as
    // ":x" or "1a:x" fails.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }

    URL url;
    url.scheme_ = lower(text.substr(0, colon));
    std::string rest = text.substr(colon + 1);

    // The '#' is split off before the '?', so a '?' inside a fragment stays part of the fragment.
    if (auto hash = rest.find('#'); hash != std::string::npos) {
        url.fragment_ = rest.substr(hash + 1);
        rest.resize(hash);
    }
    if (auto question = rest.find('?'); question != std::string::npos) {
        url.query_ = rest.substr(question + 1);
        rest.resize(question);
    }

    std::string authority;
    bool hasAuthority = false;
    if (rest.rfind("//", 0) == 0) {
        hasAuthority = true;
        const auto slash = rest.find('/', 2);
        authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        url.path_ = slash == std::string::npos ? std::string() : rest.substr(slash);
    } else {
        url.path_ = rest;
    }

    std::string userInfo;
    bool ipv6 = false;
    if (hasAuthority) {
        // The last '@' ends the user info, which keeps its '@' so the canonical text can be
        // rejoined unchanged.
        if (auto at = authority.rfind('@'); at != std::string::npos) {
            userInfo = authority.substr(0, at + 1);
            authority.erase(0, at + 1);
        }
        std::string portText;
        bool hasPort = false;
        // The brackets are stripped from the stored host and added back in the canonical text.
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            if (close == std::string::npos) return std::nullopt;
            url.host_ = lower(authority.substr(1, close - 1));
            if (!isValidIPv6(url.host_)) return std::nullopt;
            ipv6 = true;
            const std::string after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                hasPort = true;
                portText = after.substr(1);
            }
        } else {
            const auto portColon = authority.find(':');
            url.host_ = lower(authority.substr(0, portColon));
            if (portColon != std::string::npos) {
                hasPort = true;
                portText = authority.substr(portColon + 1);
            }
            if (!isValidRegName(url.host_)) return std::nullopt;
        }
        if (hasPort && !portText.empty()) {
            // At most five digits, so the value cannot overflow before the 65535 check. An empty
            // port after ':' is accepted and leaves no port.
            if (portText.size() > 5) return std::nullopt;
            int port = 0;
            for (unsigned char c : portText) {
                if (!std::isdigit(c)) return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return std::nullopt;
            url.port_ = port;
        }
        // Web URLs need somewhere to go; other schemes ("file:///x") may leave the host empty.
        if (url.host_.empty() && (url.scheme_ == "http" || url.scheme_ == "https")) return std::nullopt;
    }

    // Kept with the scheme and host in their canonical case, everything else as written.
    std::string canonical = url.scheme_ + ":";
    if (hasAuthority) {
        canonical += "//" + userInfo + (ipv6 ? "[" + url.host_ + "]" : url.host_);
        // The port is written back from its number, so "a.com:080" becomes "a.com:80" and "a.com:"
        // loses its colon.
        if (url.port_) canonical += ":" + std::to_string(*url.port_);
    }
    canonical += url.path_;
    if (url.query_) canonical += "?" + *url.query_;
    if (url.fragment_) canonical += "#" + *url.fragment_;
    url.text_ = std::move(canonical);
    return url;
}

// Items go before any fragment of base. They are joined with '&' onto an existing query, and no
// extra '&' is added if base ends in '?' or '&'. Returns none if the result fails parse.
std::optional<URL> URL::build(const std::string& base, const QueryItems& items) {
    std::string head = base, fragment;
    if (auto hash = head.find('#'); hash != std::string::npos) {
        fragment = head.substr(hash);
        head.resize(hash);
    }
    std::string encoded;
    for (const auto& [key, value] : items) {
        if (!encoded.empty()) encoded += '&';
        encoded += percentEncode(key) + "=" + percentEncode(value);
    }
    if (!encoded.empty()) {
        if (head.find('?') == std::string::npos) head += '?';
        else if (head.back() != '?' && head.back() != '&') head += '&';
        head += encoded;
    }
    return parse(head + fragment);
}

QueryItems URL::queryItems() const { return query_ ? parseItems(*query_) : QueryItems{}; }

// Splits on '&' and then on the first '='. "a=1&&b" gives ("a","1") and ("b",""), with empty
// pieces skipped.
QueryItems URL::parseItems(const std::string& text) {
    QueryItems items;
    std::size_t start = 0;
    // The condition uses <= so the piece after the last '&' is still read. start steps past the
    // end once that piece is done.
    while (start <= text.size()) {
        auto amp = text.find('&', start);
        if (amp == std::string::npos) amp = text.size();
        const std::string piece = text.substr(start, amp - start);
        start = amp + 1;
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string rawKey = piece.substr(0, eq);
        const std::string rawValue = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        // A piece with a broken escape is kept as written rather than dropped.
        items.emplace_back(percentDecode(rawKey).value_or(rawKey), percentDecode(rawValue).value_or(rawValue));
    }
    return items;
}

// Every other byte becomes an uppercase %XX escape: space gives "%20" and byte 0xE9 gives "%E9".
std::string URL::percentEncode(const std::string& text, const std::string& keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // The c != 0 check keeps a NUL byte escaped even if keep happens to contain one.
        if (isUnreserved(c) || (c != 0 && keep.find(ch) != std::string::npos)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> URL::percentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Needs two characters after '%': "a%4" and "%G1" both give none, while "%2F" decodes to
        // "/".
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

} // namespace platform
