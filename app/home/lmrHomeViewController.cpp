#include "app/home/lmrHomeViewController.h"

#include "platform/ui/View.h"

namespace derazidiro {

void lmrHomeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto label = std::make_shared<platform::ui::Label>();
    label->text = className();
    view()->addSubview(label);
}

} // namespace derazidiro
