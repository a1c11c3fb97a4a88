#pragma once
// A file the program keeps that can no longer be read (damaged, truncated, unreadable) would
// be overwritten by the next write. It moves aside first, as "<name>.corrupt-<UTC time>"
// beside it, so that whatever it still holds can be looked at. Any thread; the caller keeps
// other writers of the file away meanwhile.
#include <optional>
#include <string>

namespace platform {

// The name the file now has; none (errno set) when it could not be moved.
std::optional<std::string> moveAsideAsCorrupt(const std::string& path);

} // namespace platform
