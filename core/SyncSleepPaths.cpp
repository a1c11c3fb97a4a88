#include "core/SyncEngineInternal.h"
#include "platform/foundation/Dispatch.h"

namespace derazidiro {

void SyncManager::runSleep(const std::shared_ptr<Run>& run) {
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self, run] {
        self->requestFailure(run, run->request.type(),
                             syncengine::localError(syncerror::kNotYetSynced,
                                                    "This kind of data cannot be synced by this version yet."));
    });
}

} // namespace derazidiro
