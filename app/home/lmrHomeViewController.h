#pragma once
// Placeholder screen until the screen itself arrives: it shows its class name.
#include "platform/ui/ViewController.h"

namespace derazidiro {

class lmrHomeViewController : public platform::ui::ViewController {
public:
    std::string className() const override { return "lmrHomeViewController"; }
    void viewDidLoad() override;
};

} // namespace derazidiro
