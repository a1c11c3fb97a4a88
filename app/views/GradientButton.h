#pragma once
// A button with a three-colour horizontal gradient, an optional drop shadow and two labels
// (left and right text). Storyboards set its properties; every layout rebuilds the gradient.
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

class GradientButton : public platform::ui::Button {
public:
    static constexpr long kLeftLabelTag = 23;
    static constexpr long kRightLabelTag = 24;

    GradientButton() : platform::ui::Button(platform::ui::ButtonType::custom) {}

    std::int32_t cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(std::int32_t r); // applied at the next layout
    const std::optional<platform::ui::Color>& grandientOne() const { return one_; }
    const std::optional<platform::ui::Color>& grandientTwo() const { return two_; }
    const std::optional<platform::ui::Color>& grandientThree() const { return three_; }
    // Each colour setter rebuilds the gradient at once.
    void setGrandientOne(platform::ui::Color c);
    void setGrandientTwo(platform::ui::Color c);
    void setGrandientThree(platform::ui::Color c);
    bool dropShadow() const { return dropShadow_; }
    void setDropShadow(bool on); // applied at the next layout
    const std::string& leftText() const { return leftText_; }
    const std::string& rightText() const { return rightText_; }
    void setLeftText(std::string t) { leftText_ = std::move(t); }
    void setRightText(std::string t) { rightText_ = std::move(t); }
    bool selectedButton() const { return selectedButton_; }
    void setSelectedButton(bool s) { selectedButton_ = s; }

    void updateGradient();
    void prepareForInterfaceBuilder() { updateGradient(); }
    void layoutSubviews() override;
    void drawRect(platform::ui::Rect rect) override;
    std::shared_ptr<platform::ui::Label> formatLabelForButton(const std::string& text, platform::ui::TextAlignment align,
                                                              double fontSize, platform::ui::Color fontColor,
                                                              bool boldFont, long tag);

private:
    std::int32_t cornerRadius_ = 0;
    std::optional<platform::ui::Color> one_, two_, three_;
    bool dropShadow_ = false;
    std::string leftText_, rightText_;
    bool selectedButton_ = false;
};

} // namespace derazidiro
