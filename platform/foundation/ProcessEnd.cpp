#include "platform/foundation/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace platform {

void endProcess(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace platform
