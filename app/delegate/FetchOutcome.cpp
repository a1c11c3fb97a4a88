/*
 * Builds the single line that reports how a background fetch ended: the result's text, then ": "
 * and the reason when one is given.
 */
#include "app/delegate/FetchOutcome.h"

namespace derazidiro {

std::string fetchOutcomeLine(platform::ui::BackgroundFetchResult result, const std::string& why) {
    // Stays "failed" for the failed case and for any value the switch does not name.
    const char* said = kFetchFailedText;
    switch (result) {
    case platform::ui::BackgroundFetchResult::newData: said = kFetchNewDataText; break;
    case platform::ui::BackgroundFetchResult::noData: said = kFetchNoDataText; break;
    case platform::ui::BackgroundFetchResult::failed: break;
    }
    // newData with "Steps failed" gives "new data: Steps failed"; an empty reason gives "new data"
    // alone.
    return why.empty() ? std::string(said) : std::string(said) + ": " + why;
}

} // namespace derazidiro
