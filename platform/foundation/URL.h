#pragma once
// URLs: parse (scheme case-insensitive and kept lower case, optional user info, host, port,
// path, query, fragment), percent-encode/decode, build with query parameters.
// Plain value type.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

class URL {
public:
    // None when the text is not an absolute URL with a scheme.
    static std::optional<URL> parse(const std::string& text);
    // base + "?" + encoded items (or "&" when base already has a query).
    static std::optional<URL> build(const std::string& base, const QueryItems& items);

    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; } // lower case
    std::optional<int> port() const { return port_; }
    const std::string& path() const { return path_; }   // still percent-encoded
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    const std::string& absoluteString() const { return text_; }

    // key=value pairs of the query (or of the fragment), decoded; "+" stays "+".
    QueryItems queryItems() const;
    static QueryItems parseItems(const std::string& text);

    // Encodes every byte outside the unreserved set (ALPHA DIGIT - . _ ~) plus `keep`.
    static std::string percentEncode(const std::string& text, const std::string& keep = "");
    // None when a '%' is not followed by two hex digits.
    static std::optional<std::string> percentDecode(const std::string& text);

    bool operator==(const URL& o) const { return text_ == o.text_; }

private:
    std::string text_, scheme_, host_, path_;
    std::optional<int> port_;
    std::optional<std::string> query_, fragment_;
};

} // namespace platform
