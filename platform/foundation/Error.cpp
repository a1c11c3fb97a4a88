/*
 * Implements lookup of HTTP response headers and the text forms of an error. localizedDescription
 * prefers the user-info entry and otherwise builds a generic sentence from the domain and code.
 * description puts that sentence on one line, followed by the user info, and adds the response's
 * URL and status under their own keys. makeError builds a shared error and leaves the description
 * key out when the given text is empty.
 */
#include "platform/foundation/Error.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {
// Lengths must match first, then each byte is compared after tolower, so "Content-Type" equals
// "content-type"; bytes outside ASCII are not case-folded as characters.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}
} // namespace

std::optional<std::string> HttpResponse::valueForHeader(const std::string& name) const {
    // Searches in received order and returns the first match, so a repeated header answers with
    // its first value.
    for (const auto& [k, v] : headerFields)
        if (equalsIgnoreCase(k, name)) return v;
    return std::nullopt;
}

Dictionary HttpResponse::allHeaderFields() const {
    Dictionary d;
    // The name is used as written, so a later field with exactly the same name replaces an earlier
    // one, while names differing only in case are kept as separate entries.
    for (const auto& [k, v] : headerFields) d[k] = Value(v);
    return d;
}

Error::Error(std::string domain, long code, Dictionary userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::string Error::localizedDescription() const {
    auto it = userInfo_.find(kLocalizedDescriptionKey);
    if (it != userInfo_.end())
        if (auto s = it->second.get<std::string>()) return *s;
    return "The operation couldn\xE2\x80\x99t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
    // The response's keys are added to a copy, so they appear only in the printed text and
    // override any user-info entries of the same names.
    Dictionary info = userInfo_;
    if (response_) {
        info["NSErrorFailingURLKey"] = Value(response_->url);
        info["statusCode"] = Value(static_cast<long long>(response_->statusCode));
    }
    if (!info.empty()) {
        // One line, so that an error fits on one log line.
        out += " UserInfo={";
        bool first = true;
        for (const auto& [k, v] : info) {
            if (!first) out += ", ";
            first = false;
            std::string text = v.description();
            std::replace(text.begin(), text.end(), '\n', ' ');
            out += k + "=" + text;
        }
        out += "}";
    }
    return out;
}

ErrorRef makeError(std::string domain, long code, std::string localizedDescription) {
    Dictionary info;
    // An empty text leaves the key absent, so localizedDescription falls back to the generic
    // sentence.
    if (!localizedDescription.empty()) info[kLocalizedDescriptionKey] = Value(std::move(localizedDescription));
    return std::make_shared<Error>(std::move(domain), code, std::move(info));
}

} // namespace platform
