/*
 * Runs view controller lifecycles: lazy view loading, appearance callbacks, modal presentation and
 * dismissal, containment in navigation and tab bar controllers, and the flattening of what is on
 * screen into Elements with tap actions. Presentation and dismissal share one global busy flag and
 * a queue of waiting requests. Each transition sets the flag, schedules its second half on the
 * main dispatch queue, and clears the flag there, which then runs the queued requests in order.
 * Appearance moves through four states, driven by beginAppearanceTransition and then
 * endAppearanceTransition, and containers forward both calls to their visible child. Alerts, share
 * sheets, image pickers and the in-app browser describe themselves as elements and close through
 * dismissViewController.
 */
#include "platform/ui/ViewController.h"

#include "platform/foundation/Environment.h"
#include "platform/foundation/Log.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/Application.h"
#include "platform/ui/ScreenText.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <deque>
#include <mutex>
#include <utility>

namespace platform::ui {

namespace {
// One presentation or dismissal runs at a time; later requests wait in order.
bool g_busy = false;
// Each entry repeats a present or dismiss call against its host through a weak pointer, so a host
// destroyed while waiting loses its request silently.
std::deque<std::function<void()>> g_waiting;

// The loop stops as soon as a request it runs sets g_busy again; the rest stay queued until that
// transition's endTransition calls back here. A request that is rejected at once leaves g_busy
// false, and the loop moves on to the next one.
void runWaiting() {
    while (!g_busy && !g_waiting.empty()) {
        auto next = std::move(g_waiting.front());
        g_waiting.pop_front();
        next();
    }
}

void endTransition() {
    g_busy = false;
    runWaiting();
}

// Used only to build the warning messages written to the log.
std::string nameOf(const ViewController* vc) { return vc ? vc->className() : std::string("(none)"); }

bool isAlert(const ViewController* vc) { return dynamic_cast<const AlertController*>(vc) != nullptr; }
} // namespace

// Drops queued requests without running them. A second half already scheduled on the main queue
// will still run later and call endTransition.
void ViewController::resetTransitions() {
    g_busy = false;
    g_waiting.clear();
}

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

// The view is created lazily. An overridden loadView may leave view_ unset, so a view with the
// default frame is used instead. viewDidLoad runs once for each load, after the owning-controller
// link is set.
std::shared_ptr<View> ViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) view_ = std::make_shared<View>(Rect(0, 0, 390, 844));
        view_->setOwningController(shared_from_this());
        viewDidLoad();
    }
    return view_;
}

// Passing null clears the view, so the next call to view() loads it again and calls viewDidLoad
// again.
void ViewController::setView(std::shared_ptr<View> v) {
    view_ = std::move(v);
    if (view_) view_->setOwningController(shared_from_this());
}

void ViewController::loadView() { view_ = std::make_shared<View>(Rect(0, 0, 390, 844)); }

// ---- appearance -----------------------------------------------------------------------

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
    // appearanceState_ is 0 when disappeared, 1 when appearing, 2 when appeared and 3 when
    // disappearing, as this method and endAppearanceTransition set it. A repeated begin in the
    // same direction is ignored. A begin in the opposite direction while a transition is pending
    // reverses it.
    if (appearing) {
        if (appearanceState_ == 1 || appearanceState_ == 2) return;
        loadViewIfNeeded();
        appearanceState_ = 1;
        viewWillAppear(animated);
    } else {
        if (appearanceState_ == 0 || appearanceState_ == 3) return;
        appearanceState_ = 3;
        viewWillDisappear(animated);
    }
    // Children are told after this controller's own will-callback, so a parent always sees the
    // change first.
    forwardAppearance(appearing, animated, true);
}

// Only completes a pending transition; at state 0 or 2 the call does nothing. The did-callbacks
// always receive true as the animated flag.
void ViewController::endAppearanceTransition() {
    if (appearanceState_ == 1) {
        appearanceState_ = 2;
        viewDidAppear(true);
        forwardAppearance(true, true, false);
    } else if (appearanceState_ == 3) {
        appearanceState_ = 0;
        viewDidDisappear(true);
        forwardAppearance(false, true, false);
    }
}

// The base controller has no contained children to forward to; containers override this.
void ViewController::forwardAppearance(bool, bool, bool) {}

// On an appearing begin, the child's view is sized to this view's bounds and added as a subview if
// it is not one already. An end call is forwarded without touching any views.
void ViewController::forwardAppearanceTo(const std::shared_ptr<ViewController>& child, bool appearing, bool animated,
                                         bool begin) {
    if (!child) return;
    if (!begin) {
        child->endAppearanceTransition();
        return;
    }
    if (appearing) {
        auto v = child->view();
        if (v->superview() != view()) {
            v->setFrame(view()->bounds());
            view()->addSubview(v);
        }
    }
    child->beginAppearanceTransition(appearing, animated);
}

// ---- presentation -----------------------------------------------------------------------

std::shared_ptr<ViewController> ViewController::presentationRoot() const {
    // Climbs parent links to the outermost container, so presentation state is kept on the
    // top-level controller. For example, a controller inside a navigation controller presents
    // through that navigation controller.
    auto self = std::const_pointer_cast<ViewController>(shared_from_this());
    while (auto p = self->parent()) self = p;
    return self;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
    return presentationRoot()->presented_;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    // A child of a presented container has no presenting_ of its own, so it reports the presenter
    // of its root.
    if (auto p = presenting_.lock()) return p;
    return presentationRoot()->presenting_.lock();
}

// Only fullScreen hides the presenter; overFullScreen, which alerts use, leaves the presenter in
// the appeared state.
bool ViewController::coversPresenter() const { return modalPresentationStyle == ModalPresentationStyle::fullScreen; }

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           std::function<void()> completion) {
    // Calls are made on the main thread, because g_busy and g_waiting have no lock.
    assertMainThread("presentViewController");
    auto host = presentationRoot();
    if (!vc) return;
    // When the queued request runs later, it calls this method again, so it may be queued once
    // more if another transition has started by then.
    if (g_busy) {
        std::weak_ptr<ViewController> weakHost = host;
        g_waiting.push_back([weakHost, vc, animated, completion] {
            if (auto h = weakHost.lock()) h->presentViewController(vc, animated, completion);
        });
        return;
    }
    host->startPresentation(vc, animated, std::move(completion));
}

// Each rejection below writes a warning and returns without setting g_busy, so the completion is
// never called.
void ViewController::startPresentation(std::shared_ptr<ViewController> vc, bool animated,
                                       std::function<void()> completion) {
    // An alert over an alert waits for the first to be answered, as the phone shows them.
    if (presented_ && isAlert(vc.get())) {
        // Walks to the topmost presented controller. If that controller is an alert, the new alert
        // is queued on it and presented once that alert has been dismissed.
        auto top = presented_;
        while (top->presented_) top = top->presented_;
        if (isAlert(top.get())) {
            top->waitingAlerts_.push_back({vc, animated, std::move(completion)});
            return;
        }
    }
    if (presented_) {
        platform::Log::write("Warning: Attempt to present " + nameOf(vc.get()) + " on " + nameOf(this) +
                             " which is already presenting " + nameOf(presented_.get()));
        return;
    }
    // A controller that is already presented, or that is the child of a container, cannot be
    // presented.
    if (vc->presenting_.lock() || vc->parent()) {
        platform::Log::write("Warning: Attempt to present " + nameOf(vc.get()) + " which is already presented");
        return;
    }
    // Presenting needs this controller's loaded view to be in a window.
    Window* window = isViewLoaded() ? view_->window() : nullptr;
    if (!window) {
        platform::Log::write("Warning: Attempt to present " + nameOf(vc.get()) + " on " + nameOf(this) +
                             " whose view is not in the window hierarchy");
        return;
    }
    // The links are set before any appearance call, so the new controller's viewWillAppear can
    // already see its presenter.
    g_busy = true;
    presented_ = vc;
    vc->presenting_ = weak_from_this();
    vc->beingPresented_ = true;
    // The presented view goes straight into the window, above everything else, and not into the
    // presenter's view.
    auto v = vc->view();
    v->setFrame(window->bounds());
    window->addSubview(v);
    vc->beginAppearanceTransition(true, animated);
    // The presenter gets disappear callbacks only when it is fully appeared and the new controller
    // covers it.
    const bool covers = vc->coversPresenter() && appearanceState_ == 2;
    if (covers) beginAppearanceTransition(false, animated);
    auto self = shared_from_this();
    // The second half runs on a later turn of the main queue, and self is held strongly until
    // then. The completion runs while g_busy is still set, so any present or dismiss it requests
    // is queued and runs right after endTransition.
    platform::DispatchQueue::main()->async([self, vc, covers, completion = std::move(completion)] {
        vc->endAppearanceTransition();
        if (covers) self->endAppearanceTransition();
        vc->beingPresented_ = false;
        if (completion) completion();
        endTransition();
    });
}

// If the root presents something, it dismisses that whole stack. Otherwise the call goes to the
// root's presenter, so a presented controller calling this dismisses itself.
void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    assertMainThread("dismissViewController");
    auto host = presentationRoot();
    if (g_busy) {
        std::weak_ptr<ViewController> weakHost = host;
        g_waiting.push_back([weakHost, animated, completion] {
            if (auto h = weakHost.lock()) h->dismissViewController(animated, completion);
        });
        return;
    }
    if (host->presented_) {
        host->startDismissal(animated, std::move(completion));
    } else if (auto presenter = host->presenting_.lock()) {
        presenter->dismissViewController(animated, std::move(completion));
    } else if (completion) {
        // When there is nothing to dismiss, the completion still runs, on a later turn of the main
        // queue.
        platform::DispatchQueue::main()->async(std::move(completion));
    }
}

// Example: A presents B and B presents C. Dismissing on A gives the chain [B, C]. C begins
// disappearing first, then B, and only B is marked beingDismissed_.
void ViewController::startDismissal(bool animated, std::function<void()> completion) {
    std::vector<std::shared_ptr<ViewController>> chain;
    for (auto c = presented_; c; c = c->presented_) chain.push_back(c);
    g_busy = true;
    chain.front()->beingDismissed_ = true;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->beginAppearanceTransition(false, animated);
    // A presenter that was covered, and is therefore disappeared or disappearing, gets appear
    // callbacks as the stack goes away.
    const bool uncovers = appearanceState_ == 0 || appearanceState_ == 3;
    if (uncovers) beginAppearanceTransition(true, animated);
    auto self = shared_from_this();
    // The chain is completed from the top down. Each controller ends its transition, leaves its
    // superview and loses both presentation links, and only then is self's own link cleared.
    platform::DispatchQueue::main()->async([self, chain, uncovers, completion = std::move(completion)] {
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto& c = *it;
            c->endAppearanceTransition();
            if (c->isViewLoaded()) c->view_->removeFromSuperview();
            c->presented_.reset();
            c->presenting_.reset();
            c->beingDismissed_ = false;
        }
        self->presented_.reset();
        if (uncovers) self->endAppearanceTransition();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if (auto f = (*it)->onDismissed) f();
        if (completion) completion();
        // Alerts that waited for a dismissed alert come up next, in the order they were asked for.
        for (auto& c : chain)
            for (auto& w : std::exchange(c->waitingAlerts_, {}))
                self->presentViewController(w.alert, w.animated, std::move(w.completion));
        // The alerts re-presented above were queued because g_busy was still set, so they come up
        // only after this call.
        endTransition();
    });
}

// Returns false when there is no presenter, when this controller presents something, when a
// dismissal is already under way, when modalInPresentation is set, for the two full-screen styles,
// and for alerts. onInteractiveDismiss runs after the dismissal completes, and only if this
// controller still exists.
bool ViewController::dismissInteractively() {
    assertMainThread("dismissInteractively");
    auto presenter = presenting_.lock();
    if (!presenter || presented_ || beingDismissed_ || modalInPresentation ||
        modalPresentationStyle == ModalPresentationStyle::fullScreen ||
        modalPresentationStyle == ModalPresentationStyle::overFullScreen || dynamic_cast<AlertController*>(this))
        return false;
    std::weak_ptr<ViewController> weak = weak_from_this();
    presenter->dismissViewController(true, [weak] {
        if (auto self = weak.lock())
            if (self->onInteractiveDismiss) self->onInteractiveDismiss();
    });
    return true;
}

// ---- containment ------------------------------------------------------------------------

void ViewController::addChild(const std::shared_ptr<ViewController>& child) {
    // Null and self are rejected. The child first leaves any previous parent, so it has at most
    // one, and it is appended last, which makes it the top of a navigation stack.
    if (!child || child.get() == this) return;
    child->removeFromParent();
    children_.push_back(child);
    child->parent_ = weak_from_this();
}

// Fills in parent links for children that were added before weak_from_this was usable, such as the
// root passed to a constructor.
void ViewController::adoptChildren() {
    for (auto& c : children_)
        if (c->parent_.expired()) c->parent_ = weak_from_this();
}

void ViewController::removeFromParent() {
    auto p = parent_.lock();
    if (!p) return;
    // keep holds this controller alive while the parent's list drops its shared pointer, which may
    // be the last owner.
    auto keep = shared_from_this();
    auto& list = p->children_;
    list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    parent_.reset();
}

// Returns the nearest navigation controller among the ancestors, or null if there is none;
// tabBarController below works the same way.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto p = parent(); p; p = p->parent())
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    for (auto p = parent(); p; p = p->parent())
        if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
    return nullptr;
}

// A plain controller is its own visible content; containers return the visible content of their
// shown child.
std::shared_ptr<ViewController> ViewController::visibleContent() { return shared_from_this(); }

void ViewController::registerSegue(const std::string& identifier,
                                   std::function<std::shared_ptr<ViewController>()> destination, SegueKind kind) {
    // Registering an identifier again replaces the earlier segue.
    segues_[identifier] = Segue{std::move(destination), kind};
}

// The destination factory runs on every call, and prepareForSegue sees the new controller before
// it is shown. A show segue pushes only when there is a navigation controller; every other case
// presents. The result is true even if that presentation is later queued or rejected.
bool ViewController::performSegue(const std::string& identifier) {
    assertMainThread("performSegue");
    auto it = segues_.find(identifier);
    if (it == segues_.end() || !it->second.destination) {
        platform::Log::write("Receiver " + className() + " has no segue with identifier '" + identifier + "'");
        return false;
    }
    auto dest = it->second.destination();
    if (!dest) return false;
    prepareForSegue(identifier, dest);
    auto nav = navigationController();
    if (it->second.kind == SegueKind::show && nav)
        nav->pushViewController(dest, true);
    else
        presentViewController(dest, true);
    return true;
}

// A view that was never loaded contributes no elements.
void ViewController::collectElements(Elements& out, int depth) {
    if (view_) view_->collectElements(out, depth);
}

// ---- TableViewController -------------------------------------------------------------------

void TableViewController::loadView() { setView(std::make_shared<TableView>(Rect(0, 0, 390, 844))); }

// Null when setView has replaced the view with something other than a TableView.
std::shared_ptr<TableView> TableViewController::tableView() { return std::dynamic_pointer_cast<TableView>(view()); }

// ---- NavigationController ------------------------------------------------------------------

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) children_.push_back(root); // parent link is set on first use (no shared_from_this yet)
}

// The last child is the top of the stack.
std::shared_ptr<ViewController> NavigationController::topViewController() const {
    return children().empty() ? nullptr : children().back();
}

// adoptChildren runs here first, so the root given to the constructor has its parent link before
// anything reads it. Push, pop and element collection call this for that reason.
std::shared_ptr<ViewController> NavigationController::visibleContent() {
    adoptChildren();
    auto top = topViewController();
    return top ? top->visibleContent() : shared_from_this();
}

void NavigationController::forwardAppearance(bool appearing, bool animated, bool begin) {
    // Called for the parent-link side effect only.
    visibleContent();
    forwardAppearanceTo(topViewController(), appearing, animated, begin);
}

// If the navigation controller is neither appearing nor appeared, the child is only added to the
// stack. Its view is attached later, by forwardAppearance, when the stack appears.
void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
    assertMainThread("pushViewController");
    if (!vc) return;
    visibleContent();
    auto old = topViewController();
    addChild(vc);
    const bool shown = appearanceState_ == 1 || appearanceState_ == 2;
    if (!shown) return;
    if (old) old->beginAppearanceTransition(false, animated);
    auto v = vc->view();
    v->setFrame(view()->bounds());
    view()->addSubview(v);
    vc->beginAppearanceTransition(true, animated);
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The navigation controller is held weakly, so the old top's view is kept if it has become the
    // top again before this runs.
    platform::DispatchQueue::main()->async([weak, old, vc] {
        if (old) {
            old->endAppearanceTransition();
            // On top again meanwhile (popped back to): its view stays.
            auto nav = std::static_pointer_cast<NavigationController>(weak.lock());
            if (old->isViewLoaded() && !(nav && nav->topViewController() == old)) old->view()->removeFromSuperview();
        }
        vc->endAppearanceTransition();
    });
}

// The root is never popped: with fewer than two controllers the result is null. Otherwise the
// popped controller is returned, whether or not any transition ran.
std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    assertMainThread("popViewController");
    visibleContent();
    if (children_.size() < 2) return nullptr;
    auto old = children_.back();
    old->removeFromParent();
    auto now = topViewController();
    // When the stack is not shown, the pop only changes the list, with no appearance calls or view
    // changes.
    const bool shown = appearanceState_ == 1 || appearanceState_ == 2;
    if (shown) {
        old->beginAppearanceTransition(false, animated);
        auto v = now->view();
        v->setFrame(view()->bounds());
        view()->addSubview(v);
        now->beginAppearanceTransition(true, animated);
        std::weak_ptr<ViewController> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, old, now] {
            old->endAppearanceTransition();
            auto nav = std::static_pointer_cast<NavigationController>(weak.lock());
            if (old->isViewLoaded() && !(nav && nav->topViewController() == old)) old->view()->removeFromSuperview();
            now->endAppearanceTransition();
        });
    }
    return old;
}

// Replaces the whole stack without calling any appearance methods or moving any views.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> list, bool animated) {
    while (!children_.empty()) children_.back()->removeFromParent();
    for (auto& c : list) addChild(c);
}

// The bar title comes from the top controller's navigationItem, or from its title. A Back element
// appears only when there is more than one controller in the stack.
void NavigationController::collectElements(Elements& out, int depth) {
    auto top = topViewController();
    visibleContent();
    if (!navigationBarHidden && top) {
        const auto& item = top->navigationItem();
        const std::string title = !item.title.empty() ? item.title : top->title;
        if (!title.empty()) out.push_back(Element{.kind = "title", .text = title, .depth = depth});
        if (children_.size() > 1) {
            std::weak_ptr<NavigationController> weak =
                std::static_pointer_cast<NavigationController>(shared_from_this());
            Element back{.kind = "back", .text = "Back", .depth = depth};
            back.tap = [weak] {
                if (auto n = weak.lock()) n->popViewController(true);
            };
            out.push_back(std::move(back));
        }
        for (const auto* items : {&item.leftItems, &item.rightItems})
            for (const auto& b : *items) {
                // Without a title, the button's text is symbolAction of its image name. A button
                // with a custom view adds that view's elements in place of a button element.
                Element e{.kind = "button", .text = !b.title.empty() ? b.title : symbolAction(b.systemImage), .depth = depth};
                e.icon = b.systemImage;
                if (b.customView) {
                    b.customView->collectElements(out, depth);
                    continue;
                }
                e.tap = b.action;
                out.push_back(std::move(e));
            }
    }
    if (top) top->collectElements(out, depth);
}

// ---- TabBarController ----------------------------------------------------------------------

void TabBarController::setViewControllers(std::vector<std::shared_ptr<ViewController>> list) {
    while (!children().empty()) children().back()->removeFromParent();
    for (auto& c : list) addChild(c);
    // Selection resets to the first tab, or to -1 when the list is empty.
    selected_ = children().empty() ? -1 : 0;
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
    // Any index out of range, including -1, gives null.
    if (selected_ < 0 || selected_ >= static_cast<long>(children().size())) return nullptr;
    return children()[static_cast<std::size_t>(selected_)];
}

std::shared_ptr<ViewController> TabBarController::visibleContent() {
    auto sel = selectedViewController();
    return sel ? sel->visibleContent() : shared_from_this();
}

void TabBarController::forwardAppearance(bool appearing, bool animated, bool begin) {
    forwardAppearanceTo(selectedViewController(), appearing, animated, begin);
}

// Selecting the current index, or an index out of range, is ignored. When the bar is not in a
// window, only the index changes. Otherwise the whole switch completes at once, without animation.
void TabBarController::setSelectedIndex(long index) {
    assertMainThread("setSelectedIndex");
    if (index < 0 || index >= static_cast<long>(children().size()) || index == selected_) return;
    auto old = selectedViewController();
    selected_ = index;
    auto now = selectedViewController();
    const bool shown = isViewLoaded() && view()->isInWindow();
    if (!shown) return;
    if (old) old->beginAppearanceTransition(false, false);
    auto v = now->view();
    v->setFrame(view()->bounds());
    view()->addSubview(v);
    now->beginAppearanceTransition(true, false);
    if (old) {
        old->endAppearanceTransition();
        if (old->isViewLoaded()) old->view()->removeFromSuperview();
    }
    now->endAppearanceTransition();
}

// didSelectViewController is called even when the tab was already selected and setSelectedIndex
// did nothing.
bool TabBarController::userSelect(long index) {
    assertMainThread("userSelect");
    if (index < 0 || index >= static_cast<long>(children().size())) return false;
    setSelectedIndex(index);
    if (didSelectViewController) didSelectViewController(*this, selectedViewController());
    return true;
}

// The selected content comes first and the tab row last. The row is left out when any controller
// in a selected navigation stack has hidesBottomBarWhenPushed set.
void TabBarController::collectElements(Elements& out, int depth) {
    std::weak_ptr<TabBarController> weak = std::static_pointer_cast<TabBarController>(shared_from_this());
    auto sel = selectedViewController();
    if (sel) sel->collectElements(out, depth);
    bool hideBar = false;
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(sel))
        for (auto& c : nav->viewControllers()) hideBar = hideBar || c->hidesBottomBarWhenPushed;
    if (hideBar) return;
    for (long i = 0; i < static_cast<long>(children().size()); ++i) {
        const auto& c = children()[static_cast<std::size_t>(i)];
        Element e{.kind = "tab", .text = !c->tabBarItem.title.empty() ? c->tabBarItem.title : c->title, .depth = depth};
        e.selected = i == selected_;
        // The detail shows the tab's index, for example "[2]" for the third tab.
        e.detail = "[" + std::to_string(i) + "]";
        e.tap = [weak, i] {
            if (auto t = weak.lock()) t->userSelect(i);
        };
        out.push_back(std::move(e));
    }
}

// ---- AlertController --------------------------------------------------------------------------

AlertController::AlertController(std::string t, std::string m, AlertStyle style)
    : message(std::move(m)), preferredStyle(style) {
    title = std::move(t);
    // With overFullScreen the presenter stays appeared, because coversPresenter is false for this
    // style.
    modalPresentationStyle = ModalPresentationStyle::overFullScreen;
}

// Taps the first enabled action with that title. answered_ allows only one answer, even while the
// dismissal is still running. The handler runs after the dismissal completes, or at once when the
// alert was never presented.
bool AlertController::tapAction(const std::string& actionTitle) {
    assertMainThread("AlertController::tapAction");
    if (answered_) return false;
    auto it = std::find_if(actions_.begin(), actions_.end(),
                           [&](const AlertAction& a) { return a.title == actionTitle && a.enabled; });
    if (it == actions_.end()) return false;
    answered_ = true;
    auto handler = it->handler;
    if (presentingViewController())
        dismissViewController(true, [handler] {
            if (handler) handler();
        });
    else if (handler)
        handler();
    return true;
}

// The title comes first, then the message and the actions one level deeper; cancel and destructive
// styles are marked in the detail.
void AlertController::collectElements(Elements& out, int depth) {
    out.push_back(Element{.kind = "alert", .text = title, .depth = depth});
    if (!message.empty()) out.push_back(Element{.kind = "message", .text = message, .depth = depth + 1});
    std::weak_ptr<AlertController> weak = std::static_pointer_cast<AlertController>(shared_from_this());
    for (const auto& a : actions_) {
        Element e{.kind = "action", .text = a.title, .depth = depth + 1};
        e.enabled = a.enabled;
        e.detail = a.style == AlertActionStyle::cancel ? "(cancel)" : a.style == AlertActionStyle::destructive ? "(destructive)" : "";
        const std::string t = a.title;
        e.tap = [weak, t] {
            if (auto al = weak.lock()) al->tapAction(t);
        };
        out.push_back(std::move(e));
    }
}

// Close dismisses the sheet and then calls completion with false.
void ActivityViewController::collectElements(Elements& out, int depth) {
    out.push_back(Element{.kind = "sheet", .text = "Share", .depth = depth});
    for (const auto& i : items) out.push_back(Element{.kind = "text", .text = i, .depth = depth + 1});
    std::weak_ptr<ActivityViewController> weak = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    Element close{.kind = "button", .text = "Close", .depth = depth + 1};
    close.tap = [weak] {
        auto a = weak.lock();
        if (!a) return;
        auto done = a->completion;
        a->dismissViewController(true, [done] {
            if (done) done(false);
        });
    };
    out.push_back(std::move(close));
}

// Without a delegate the pick is dropped and the picker stays on screen.
void ImagePickerController::userPick(const std::map<std::string, std::any>& info) {
    assertMainThread("ImagePickerController::userPick");
    if (auto d = delegate.lock()) d->didFinishPicking(*this, info);
}

// The default cancel behaviour is to dismiss the picker.
void ImagePickerDelegate::didCancel(ImagePickerController& picker) { picker.dismissViewController(true); }

void ImagePickerController::userCancel() {
    assertMainThread("ImagePickerController::userCancel");
    if (auto d = delegate.lock())
        d->didCancel(*this);
    else
        dismissViewController(true); // also when shown inside a sheet rather than presented
}

std::string ImagePickerController::libraryPath() { return platform::Home::path() + "/Pictures"; }

// A missing folder sets ec and yields an empty list instead of throwing. Extensions match without
// regard to case, and only bare file names are returned, in sorted order.
std::vector<std::string> ImagePickerController::libraryPictures() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(libraryPath(), ec)) {
        if (!entry.is_regular_file(ec)) continue;
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool ImagePickerController::userPickNamed(const std::string& fileName) {
    assertMainThread("ImagePickerController::userPickNamed");
    // Only a file the library lists: a name cannot reach outside the folder.
    const auto names = libraryPictures();
    if (std::find(names.begin(), names.end(), fileName) == names.end()) return false;
    // Image::fromFile may fail for a listed file, and then nothing is delivered.
    auto image = Image::fromFile(libraryPath() + "/" + fileName, fileName);
    if (!image) return false;
    userPick({{kImagePickerOriginalImage, image}});
    return true;
}

// The folder is read again on every collection, so new files show up on the next pass.
void ImagePickerController::collectElements(Elements& out, int depth) {
    out.push_back(Element{.kind = "picker", .text = "Photos", .depth = depth, .detail = sourceType});
    std::weak_ptr<ImagePickerController> weak = std::static_pointer_cast<ImagePickerController>(shared_from_this());
    for (const auto& name : libraryPictures()) {
        Element row{.kind = "row", .text = name, .depth = depth + 1};
        row.tap = [weak, name] {
            if (auto p = weak.lock()) p->userPickNamed(name);
        };
        out.push_back(std::move(row));
    }
    Element cancel{.kind = "button", .text = "Cancel", .depth = depth + 1};
    cancel.tap = [weak] {
        if (auto p = weak.lock()) p->userCancel();
    };
    out.push_back(std::move(cancel));
}

// ---- InAppBrowser ------------------------------------------------------------------------------

namespace {
// g_pagesMutex guards g_pages, which records the starting address of every browser ever
// constructed, in order.
std::mutex g_pagesMutex;
std::vector<std::string> g_pages;
} // namespace

// Each new browser records its address, whether or not it ever loads.
InAppBrowser::InAppBrowser(std::string url) : url_(std::move(url)), current_(url_) {
    std::lock_guard lock(g_pagesMutex);
    g_pages.push_back(url_);
}

// Works only once. finished_ also makes any load callback still pending ignore its answer.
void InAppBrowser::userTapsDone() {
    assertMainThread("InAppBrowser::userTapsDone");
    if (finished_) return;
    finished_ = true;
    // With a delegate, closing is the delegate's work; without one the browser closes itself.
    if (auto d = delegate.lock())
        d->browserDidFinish(*this);
    else if (presentingViewController())
        dismissViewController(true);
}

namespace {
// The most same-origin redirects followed from the first address.
constexpr int kMaxRedirects = 10;

// The Location of a redirect as an absolute address ("/path" resolves against the page).
std::string resolveLocation(const platform::URL& page, const std::string& location) {
    if (location.empty() || location[0] != '/') return location;
    if (location.size() > 1 && location[1] == '/') return page.scheme() + ":" + location;
    std::string origin = page.scheme() + "://" + page.host();
    if (page.port()) origin += ":" + std::to_string(*page.port());
    return origin + location;
}

// Ports are compared as optionals, so an absent port and an explicit default port do not match.
bool sameOrigin(const platform::URL& a, const platform::URL& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}
} // namespace

void InAppBrowser::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // A load starts only from idle, so a second appearance does not reload the page. When the
    // setting is false, the browser stays idle and shows the not-loaded note.
    if (state_ == LoadState::idle && platform::Config::getBool(kBrowserLoadsPagesKey, true)) load(url_, kMaxRedirects);
}

// An address that does not parse, or that is not http or https, fails at once without any request.
void InAppBrowser::load(const std::string& address, int redirectsLeft) {
    current_ = address;
    auto page = platform::URL::parse(address);
    if (!page || (page->scheme() != "http" && page->scheme() != "https")) {
        state_ = LoadState::failed;
        failure_ = "unsupported URL";
        return;
    }
    state_ = LoadState::loading;
    std::weak_ptr<InAppBrowser> weak = std::static_pointer_cast<InAppBrowser>(shared_from_this());
    const platform::URL from = *page;
    platform::net::HttpClient::create()->GET(
        address, {},
        [weak, from, redirectsLeft](std::shared_ptr<const platform::HttpResponse> response, std::optional<std::string>,
                                    platform::ErrorRef error) {
            auto self = weak.lock();
            if (!self || self->finished_) return;
            // With no response the status is 0, so no redirect branch is taken.
            const long status = response ? response->statusCode : 0;
            auto location = response ? response->valueForHeader("Location") : std::nullopt;
            // A redirect to another scheme is handed to the app. A same-origin redirect is
            // followed while the budget lasts: starting at 10, the eleventh hop is only shown, not
            // fetched. A cross-origin target is shown as the page without fetching it.
            if (status >= 300 && status <= 399 && location) {
                const std::string next = resolveLocation(from, *location);
                auto target = platform::URL::parse(next);
                if (target && target->scheme() != "http" && target->scheme() != "https") {
                    // What follows "#" is the app's (a sign-in's token): never on the screen.
                    self->current_ = next.substr(0, next.find('#'));
                    self->state_ = LoadState::handedOff;
                    Application::shared().deliverURL(next);
                    return;
                }
                if (target && sameOrigin(from, *target) && redirectsLeft > 0) {
                    self->load(next, redirectsLeft - 1);
                    return;
                }
                self->current_ = next;
                self->state_ = LoadState::page;
                return;
            }
            // Any response that is not a followed redirect, including error statuses, counts as a
            // loaded page.
            if (response) {
                self->state_ = LoadState::page;
                return;
            }
            self->state_ = LoadState::failed;
            // Without an error object, the failure reads "no answer".
            self->failure_ = error ? error->localizedDescription() : std::string("no answer");
        });
}

void InAppBrowser::collectElements(Elements& out, int depth) {
    // The same marks as a web view inside a screen, so every page reads alike.
    Element page{.kind = "browser", .text = current_, .depth = depth};
    switch (state_) {
    case LoadState::loading: page.detail = "(loading)"; break;
    case LoadState::page: page.detail = "(loaded)"; break;
    case LoadState::failed: page.detail = "(failed: " + failure_ + ")"; break;
    case LoadState::handedOff: page.detail = "(handed to the app)"; break;
    case LoadState::idle: page.detail = "(not loaded here: open this address in a browser)"; break;
    }
    out.push_back(std::move(page));
    // The hint is hidden once the address has gone to the app.
    if (!hint.empty() && state_ != LoadState::handedOff)
        out.push_back(Element{.kind = "text", .text = hint, .depth = depth + 1});
    std::weak_ptr<InAppBrowser> weak = std::static_pointer_cast<InAppBrowser>(shared_from_this());
    Element done{.kind = "button", .text = "Done", .depth = depth + 1};
    // Done is disabled after its first use.
    done.enabled = !finished_;
    done.tap = [weak] {
        if (auto b = weak.lock()) b->userTapsDone();
    };
    out.push_back(std::move(done));
}

// Returns a copy taken under the lock.
std::vector<std::string> InAppBrowser::pages() {
    std::lock_guard lock(g_pagesMutex);
    return g_pages;
}

void InAppBrowser::clearPages() {
    std::lock_guard lock(g_pagesMutex);
    g_pages.clear();
}

} // namespace platform::ui
