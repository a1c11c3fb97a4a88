#pragma once
// Random (version 4) UUIDs in their standard text form: 36 characters, upper-case hexadecimal
// digits in groups of 8, 4, 4, 4 and 12 joined by hyphens. Thread-safe.
#include <string>

namespace platform {

std::string randomUUIDString();

} // namespace platform
