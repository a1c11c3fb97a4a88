#pragma once
// The local DynamoDB-compatible server the demo also starts.
#include "fitbit-sim/LocalCloud.h"

namespace testing_support {
using DynaliteServer = fitbitsim::DynaliteServer;
} // namespace testing_support
