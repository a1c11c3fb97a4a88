#pragma once
// The border colour of any layer as a UI colour (the storyboards' "borderUIColor" setting).
#include "platform/ui/Layer.h"

#include <optional>

namespace derazidiro {

void setBorderUIColor(platform::ui::Layer& layer, const platform::ui::Color& color);
// The layer's current border colour; none when it has none.
std::optional<platform::ui::Color> borderUIColor(const platform::ui::Layer& layer);

} // namespace derazidiro
