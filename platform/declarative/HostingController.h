#pragma once
// Puts a declarative view into the UIKit tree. The controller renders its root view when its
// view loads and again (on the main run loop, coalesced) after any write to the state it
// keeps or any change announced by an object a view observes. Sheets and alerts of the
// content are presented from this controller while their binding is true and dismissed when
// it turns false; a sheet the platform closes (a person swipes it away) sets its binding to
// false and runs its onDismiss. State of a view identity that leaves the tree is detached:
// callbacks that still hold it write into storage that no view reads. A representable's
// controller is this controller's child: it appears with it (at once when it joins content
// already on screen) and disappears when it leaves the content or this controller goes.
// Layout: the root is offered the size of the controller's view; a view's padding comes off
// what its content is offered; a VStack gives each fixed child the height it asks for (text
// by its font and an estimate of its lines, frames by their height) and shares the rest,
// less the spacing, equally among its flexible children (spacers, geometry readers, scroll
// views, lists, resizable pictures, and stacks or components holding one). So a page inside
// a GeometryReader learns the window's size less what stands beside it.
#include "platform/declarative/View.h"
#include "platform/ui/ViewController.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::declarative {

class HostingController : public ui::ViewController {
public:
    explicit HostingController(View root, std::string name = "HostingController");
    static std::shared_ptr<HostingController> make(View root, std::string name = "HostingController");
    ~HostingController() override;

    std::string className() const override { return name_; }
    void setRootView(View root);
    const View& rootView() const { return root_; }

    // Objects the content finds in its environment (a sheet's content sees what the view
    // carrying the sheet saw).
    std::map<std::type_index, std::shared_ptr<void>> environment;

    void loadView() override;
    void viewWillAppear(bool animated) override;

    // Thread-safe: asks for a render on the main run loop.
    void setNeedsRender();
    // Main thread: renders now.
    void renderNow();
    std::shared_ptr<const Node> rootNode() const { return tree_; }
    int renderCount() const { return renders_; }
    // The controller presented for a sheet or alert of the content, when one is up.
    std::shared_ptr<ui::ViewController> presentedByContent() const { return presented_.lock(); }

    void collectElements(ui::Elements& out, int depth) override;

protected:
    // Controllers of representables appear and disappear with this controller.
    void forwardAppearance(bool appearing, bool animated, bool begin) override;

private:
    friend struct RenderPass;
    friend class Context;
    struct Slot {
        std::shared_ptr<StateBoxBase> box;
        bool visited = false;
    };
    struct Platform {
        std::shared_ptr<ui::View> view;
        std::shared_ptr<ui::ViewController> controller;
        std::shared_ptr<void> coordinator;
        bool visited = false;
    };
    void reconcilePresentations(const std::vector<std::pair<std::string, SheetSpec>>& sheets,
                                const std::vector<std::pair<std::string, AlertPresentation>>& alerts);

    std::string name_;
    View root_;
    std::shared_ptr<const Node> tree_;
    std::map<std::string, Slot> slots_;
    std::map<std::string, Platform> platform_;
    std::vector<CancellableRef> observations_;
    std::set<std::string> appeared_;
    std::map<std::string, std::function<void()>> disappearActions_;
    std::atomic<bool> renderQueued_{false};
    bool rendering_ = false;
    bool renderAgain_ = false;
    int renders_ = 0;
    // The presentation this controller made for its content.
    std::weak_ptr<ui::ViewController> presented_;
    std::string presentedKey_;
    bool presentPending_ = false;
    std::function<void()> presentedOnDismiss_;
    std::map<std::string, std::map<std::type_index, std::shared_ptr<void>>> sheetEnvironments_;
};

} // namespace platform::declarative
