/*
 * Writes and reads a layer's border colour through its borderColor field, with no conversion.
 */
#include "app/views/LayerXibConfiguration.h"

namespace derazidiro {

void setBorderUIColor(platform::ui::Layer& layer, const platform::ui::Color& color) { layer.borderColor = color; }

std::optional<platform::ui::Color> borderUIColor(const platform::ui::Layer& layer) { return layer.borderColor; }

} // namespace derazidiro
