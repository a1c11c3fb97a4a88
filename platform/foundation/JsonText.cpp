#include "platform/foundation/JsonText.h"

namespace platform {

nlohmann::json parseJsonText(std::string_view text, bool* tooDeep, int maxDepth) {
    using Json = nlohmann::json;
    bool deep = false;
    // The depth is that of the container being opened: 0 for the top level. What lies below a
    // refused container is skipped without being built.
    Json::parser_callback_t bound = [&deep, maxDepth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxDepth) {
            deep = true;
            return false;
        }
        return !deep;
    };
    Json document = Json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
    if (tooDeep) *tooDeep = deep;
    if (deep) return Json(Json::value_t::discarded);
    return document;
}

} // namespace platform
