#pragma once
// View controllers: a root view loaded on first use, the life-cycle calls in the platform's
// order, modal presentation and dismissal with completions, and the containers (navigation,
// tab bar), alerts, activity sheets, the photo picker and the in-app browser.
//
// Order of calls. present(vc): vc loads its view; vc.viewWillAppear, then (full-screen styles
// only) the covered controller's viewWillDisappear; on the next turn of the main run loop
// vc.viewDidAppear, the covered controller's viewDidDisappear, then the completion.
// dismiss: the top controller's viewWillDisappear, then (full-screen only) the uncovered
// controller's viewWillAppear; on the next turn: viewDidDisappear, viewDidAppear, completion.
// The presented controller stays presentedViewController() until its dismissal completes
// (isBeingDismissed() meanwhile). A controller inside a container presents from its
// outermost container, as the phone does. A presentation or dismissal asked for while
// another one runs waits for it to end. An alert presented while an alert is up waits until
// that alert is dismissed (answered), then comes up on the same presenter. Any other
// presentation from a controller whose view is not in a window, or that already presents
// another controller, is refused with a log line.
// Main thread only.
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Element.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class NavigationController;
class TabBarController;

enum class ModalPresentationStyle { automatic, pageSheet, formSheet, fullScreen, overFullScreen };

struct BarButtonItem {
    std::string title;
    std::string systemImage;
    std::function<void()> action;
    std::shared_ptr<View> customView;
};

struct NavigationItem {
    std::string title;
    std::vector<BarButtonItem> leftItems, rightItems;
};

struct TabBarItem {
    std::string title;
    ImageRef image;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    // The name the screen dump shows (the class name a screen gives itself).
    virtual std::string className() const { return "ViewController"; }

    std::string title;
    std::string restorationIdentifier; // the storyboard identifier it was built from
    TabBarItem tabBarItem;
    NavigationItem& navigationItem() { return navigationItem_; }

    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { view(); }
    void setView(std::shared_ptr<View> v);

    // Life cycle, overridden by screens; call the base first.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}

    // Presentation.
    ModalPresentationStyle modalPresentationStyle = ModalPresentationStyle::automatic;
    bool modalInPresentation = false; // a sheet that cannot be swiped away
    bool hidesBottomBarWhenPushed = false;
    void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                               std::function<void()> completion = {});
    void dismissViewController(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const;
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    // Whether this controller covers its presenter completely (full-screen styles).
    bool coversPresenter() const;
    // Called when a person closed this presented sheet (swipe down), after the dismissal.
    std::function<void()> onInteractiveDismiss;
    // Called when this controller's presentation ended, however it was closed (before the
    // dismissal's completion).
    std::function<void()> onDismissed;
    // A person swipes the presented sheet away. False when it cannot be (full screen,
    // modal in presentation, an alert, not presented).
    bool dismissInteractively();

    // Containment.
    std::shared_ptr<ViewController> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
    void addChild(const std::shared_ptr<ViewController>& child);
    void removeFromParent();
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;
    // The outermost container (itself when it has no parent): where presentations attach.
    std::shared_ptr<ViewController> presentationRoot() const;
    // The controller whose content shows (a container's selected or top child, recursively).
    virtual std::shared_ptr<ViewController> visibleContent();

    // Segues by identifier, as a storyboard connects them.
    enum class SegueKind { show, present };
    void registerSegue(const std::string& identifier, std::function<std::shared_ptr<ViewController>()> destination,
                       SegueKind kind = SegueKind::show);
    bool performSegue(const std::string& identifier);
    virtual void prepareForSegue(const std::string& identifier, const std::shared_ptr<ViewController>& destination) {}

    // Appearance forwarding (containers pass it to their visible child).
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    // What a person sees of this controller (its view, navigation items).
    virtual void collectElements(Elements& out, int depth);

    // Tests: forget presentations and dismissals still waiting (a fresh process state).
    static void resetTransitions();

protected:
    virtual void forwardAppearance(bool appearing, bool animated, bool begin);
    // A container's forwarding to the child it shows: an appearing child's view is put into
    // the container's view first.
    void forwardAppearanceTo(const std::shared_ptr<ViewController>& child, bool appearing, bool animated, bool begin);
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    // Links children added before this controller had an owner (from a constructor).
    void adoptChildren();
    int appearanceState_ = 0; // 0 gone, 1 appearing, 2 shown, 3 disappearing

private:
    void startPresentation(std::shared_ptr<ViewController> vc, bool animated, std::function<void()> completion);
    void startDismissal(bool animated, std::function<void()> completion);

    std::shared_ptr<View> view_;
    NavigationItem navigationItem_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    struct WaitingAlert {
        std::shared_ptr<ViewController> alert;
        bool animated;
        std::function<void()> completion;
    };
    std::vector<WaitingAlert> waitingAlerts_; // alerts asked for while this alert is up
    bool beingPresented_ = false, beingDismissed_ = false;
    struct Segue {
        std::function<std::shared_ptr<ViewController>()> destination;
        SegueKind kind;
    };
    std::map<std::string, Segue> segues_;
    friend class Window;
};

class NavigationController : public ViewController {
public:
    explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
    std::string className() const override { return "NavigationController"; }
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children(); }
    std::shared_ptr<ViewController> topViewController() const;
    void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
    std::shared_ptr<ViewController> popViewController(bool animated);
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> list, bool animated);
    bool navigationBarHidden = false;
    std::optional<Color> navigationBarTintColor;
    std::shared_ptr<ViewController> visibleContent() override;
    void collectElements(Elements& out, int depth) override;

protected:
    void forwardAppearance(bool appearing, bool animated, bool begin) override;
};

class TabBarController : public ViewController {
public:
    std::string className() const override { return "TabBarController"; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> list);
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return children(); }
    long selectedIndex() const { return selected_; }
    std::shared_ptr<ViewController> selectedViewController() const;
    // Programmatic selection: no delegate call.
    void setSelectedIndex(long index);
    // A person taps a tab: the selection changes, then the delegate callback runs.
    bool userSelect(long index);
    std::function<void(TabBarController&, const std::shared_ptr<ViewController>&)> didSelectViewController;
    std::shared_ptr<ViewController> visibleContent() override;
    void collectElements(Elements& out, int depth) override;

protected:
    void forwardAppearance(bool appearing, bool animated, bool begin) override;

private:
    long selected_ = 0;
};

// A controller whose root view is a table: static rows (the storyboard's cells, set in
// tableView()->sections) or rows from the table's data-source functions.
class TableViewController : public ViewController {
public:
    std::string className() const override { return "TableViewController"; }
    void loadView() override;
    std::shared_ptr<TableView> tableView();
};

enum class AlertStyle { alert, actionSheet };
enum class AlertActionStyle { defaultStyle, cancel, destructive };

struct AlertAction {
    std::string title;
    AlertActionStyle style = AlertActionStyle::defaultStyle;
    std::function<void()> handler;
    bool enabled = true;
};

// An alert: the tapped action dismisses the alert, and its handler runs once the alert is gone.
class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertStyle style = AlertStyle::alert);
    std::string className() const override { return "AlertController"; }
    std::string message;
    AlertStyle preferredStyle;
    void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
    const std::vector<AlertAction>& actions() const { return actions_; }
    // A person taps the action with that title. False when there is none or it is disabled.
    bool tapAction(const std::string& title);
    void collectElements(Elements& out, int depth) override;

private:
    std::vector<AlertAction> actions_;
    bool answered_ = false;
};

// The share sheet: items and a completion once a person closes it.
class ActivityViewController : public ViewController {
public:
    explicit ActivityViewController(std::vector<std::string> items) : items(std::move(items)) {}
    std::string className() const override { return "ActivityViewController"; }
    std::vector<std::string> items;
    std::function<void(bool completed)> completion;
    void collectElements(Elements& out, int depth) override;
};

// The photo picker: a person picks an item (its info map) or cancels.
class ImagePickerController;
class ImagePickerDelegate {
public:
    virtual ~ImagePickerDelegate() = default;
    virtual void didFinishPicking(ImagePickerController&, const std::map<std::string, std::any>& info) {}
    // Left unhandled, a cancel closes the picker, as the phone's own picker does.
    virtual void didCancel(ImagePickerController& picker);
};

inline constexpr const char* kImagePickerOriginalImage = "UIImagePickerControllerOriginalImage";

// The photo library is the folder Pictures/ of the app's home: its PNG and JPEG files, by
// file name. The picker lists them; a person picks one by name.
class ImagePickerController : public ViewController {
public:
    std::string className() const override { return "ImagePickerController"; }
    std::string sourceType = "photoLibrary";
    std::weak_ptr<ImagePickerDelegate> delegate;
    void userPick(const std::map<std::string, std::any>& info);
    void userCancel();
    static std::string libraryPath();
    // The library's picture files, sorted by name.
    static std::vector<std::string> libraryPictures();
    // A person picks the library's picture `fileName`: the delegate receives it decoded as the
    // original image. False when the library has no such picture or it does not decode.
    bool userPickNamed(const std::string& fileName);
    void collectElements(Elements& out, int depth) override;
};

// The in-app browser. Once it appears it loads its page over HTTP(S) (on the HTTP client's
// threads; every step of the browser itself runs on the main thread):
// - a redirect to the page's own host (scheme, host and port) is followed, up to ten times;
// - a redirect to any other scheme is handed to the application's URL handling
//   (Application::deliverURL), as the phone hands an app's scheme to the app;
// - a redirect to another web host is not followed: its address is shown;
// - a page (an answer that is not a redirect) waits for a person: the screen text shows its
//   address, to be opened in a desktop browser, and the redirect to be handed back with the
//   driver's `url` command.
// The setting "browser_loads_pages" (default on) turns loading off: the browser then only
// shows its address (suites that must not reach the network).
// pages() records every address a browser was made for, so tests and the demo can follow.
inline constexpr const char* kBrowserLoadsPagesKey = "browser_loads_pages";
class InAppBrowser;
class InAppBrowserDelegate {
public:
    virtual ~InAppBrowserDelegate() = default;
    virtual void browserDidFinish(InAppBrowser&) {}
};

class InAppBrowser : public ViewController {
public:
    enum class LoadState { idle, loading, page, handedOff, failed };

    explicit InAppBrowser(std::string url);
    std::string className() const override { return "InAppBrowser"; }
    const std::string& url() const { return url_; }
    // The address shown now (the last one loaded, or the one handed off without its fragment).
    const std::string& currentURL() const { return current_; }
    LoadState loadState() const { return state_; }
    const std::string& failure() const { return failure_; }
    std::weak_ptr<InAppBrowserDelegate> delegate;
    // What the person is to do with the page, shown under it by whoever opened it (the
    // sign-in's: take the address to a desktop browser and hand the redirect back).
    std::string hint;
    // A person taps Done: the delegate hears of it (the presenter dismisses the browser).
    void userTapsDone();
    bool isFinished() const { return finished_; }
    void viewWillAppear(bool animated) override;
    void collectElements(Elements& out, int depth) override;
    // Every address a browser was made for, oldest first (process-wide; tests clear it).
    static std::vector<std::string> pages();
    static void clearPages();

private:
    void load(const std::string& address, int redirectsLeft);
    std::string url_;
    std::string current_;
    std::string failure_;
    LoadState state_ = LoadState::idle;
    bool finished_ = false;
};

} // namespace platform::ui
