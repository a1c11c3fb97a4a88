#pragma once
// A button that rounds only chosen corners (through a mask made when it draws).
#include "platform/ui/View.h"

#include <cstdint>
#include <optional>

namespace derazidiro {

class RoundedButton : public platform::ui::Button {
public:
    RoundedButton() : platform::ui::Button(platform::ui::ButtonType::custom) {}

    // Each corner setter adds its corner to the rounded set, whatever the value; nothing
    // removes a corner again.
    void setTopLeft(bool v);
    void setTopRigth(bool v);
    void setBottomLeft(bool v);
    void setBottomRigth(bool v);
    bool topLeft() const { return topLeft_; }
    bool topRigth() const { return topRigth_; }
    bool bottomLeft() const { return bottomLeft_; }
    bool bottomRigth() const { return bottomRigth_; }
    unsigned corners() const { return corners_; }

    std::int32_t cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(std::int32_t r) { cornerRadius_ = r; }
    const std::optional<platform::ui::Color>& fillColor() const { return fillColor_; }
    void setFillColor(platform::ui::Color c);
    std::int64_t index() const { return index_; }
    void setIndex(std::int64_t i) { index_ = i; }

    void drawRect(platform::ui::Rect rect) override;

private:
    unsigned corners_ = 0;
    bool topLeft_ = false, topRigth_ = false, bottomLeft_ = false, bottomRigth_ = false;
    std::int32_t cornerRadius_ = 0;
    std::optional<platform::ui::Color> fillColor_;
    std::int64_t index_ = 0;
};

} // namespace derazidiro
