#pragma once
// The Cognito stand-in the demo also starts, on the tests' clock.
#include "fitbit-sim/LocalCloud.h"
#include "platform/foundation/Clock.h"

namespace testing_support {

class CognitoStandIn : public fitbitsim::CognitoStandIn {
public:
    CognitoStandIn() : fitbitsim::CognitoStandIn([] { return platform::Clock::now().timeIntervalSince1970(); }) {}
};

} // namespace testing_support
