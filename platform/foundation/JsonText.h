#pragma once
// JSON text that comes from outside the process: service answers, the remote configuration,
// files anyone may have edited. The parser itself does not recurse, but copying, printing and
// walking a document do: a document nested a hundred thousand deep would overflow the stack
// long after it was read. Such text is refused as it is read, like text that is no JSON.
// Pure; any thread.
#include <nlohmann/json.hpp>

#include <string_view>

namespace platform {

// Arrays and objects nested deeper than this are refused (the Web API reader's bound too).
inline constexpr int kMaxJsonDepth = 64;

// The document, or a discarded value (is_discarded()) for text that is no JSON, is not UTF-8
// or nests deeper than maxDepth levels; *tooDeep, when given, tells the last case apart.
nlohmann::json parseJsonText(std::string_view text, bool* tooDeep = nullptr, int maxDepth = kMaxJsonDepth);

} // namespace platform
