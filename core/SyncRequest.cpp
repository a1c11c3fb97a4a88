/*
 * Gives a request's field name from its kind, falling back to Steps when no field carries that
 * kind.
 */
#include "core/SyncRequest.h"

namespace derazidiro {

std::string SyncRequest::getFieldStateName() const {
    return fieldNameForFitbitType(type_).value_or(fieldname::kSteps);
}

} // namespace derazidiro
