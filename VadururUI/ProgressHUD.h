#pragma once
// A progress HUD: an indeterminate spinner with a text label, shown over a given view.
#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace derazidiro {

class ProgressHUD : public platform::ui::View {
public:
    ProgressHUD();
    std::string kind() const override { return "progressHUD"; }
    // Adds a HUD covering `view` and shows it (animated or at once).
    static std::shared_ptr<ProgressHUD> show(platform::ui::View& view, bool animated);
    void setLabelText(const std::string& text);
    std::string labelText() const;
    bool wasAnimated() const { return animated_; }
    void hide() { removeFromSuperview(); }
    void collectElements(platform::ui::Elements& out, int depth) const override;

private:
    std::shared_ptr<platform::ui::Label> label_;
    bool animated_ = false;
};

} // namespace derazidiro
