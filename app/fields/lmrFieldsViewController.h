#pragma once
// Placeholder screen until the screen itself arrives: it shows its class name.
#include "platform/ui/ViewController.h"

namespace derazidiro {

class lmrFieldsViewController : public platform::ui::ViewController {
public:
    std::string className() const override { return "lmrFieldsViewController"; }
    void viewDidLoad() override;
};

} // namespace derazidiro
