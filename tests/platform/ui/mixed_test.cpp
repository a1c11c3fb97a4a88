// A UIKit screen presenting declarative content, as the shell presents the onboarding.
#include "Fixture.h"

#include "platform/declarative/HostingController.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform::declarative;
namespace ui = platform::ui;

namespace {
// Name under which the shell posts each opened URL and under which the Flow listens; both sides
// must use this same string.
inline constexpr const char* kLoginReturned = "LoginReturned";

class Flow : public ObservableObject {
public:
    Flow() {
        // The sink captures this raw, so the handler first locks a weak copy of alive_; alive_ is
        // a member, so the lock fails once the Flow is gone.
        std::weak_ptr<bool> alive = alive_;
        subscriptions.insert(publisher(kLoginReturned).sink([this, alive](const platform::Notification&) {
            // Starting from 1, the first delivered URL makes the page 2 and the second makes it 3,
            // as the test checks.
            if (alive.lock()) page = page() + 1;
        }));
    }
    Published<int> page{this, 1};
    CancellableSet subscriptions;

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FlowView : public Component {
public:
    FlowView(std::shared_ptr<Flow> flow, std::function<void()> done) : flow(std::move(flow)), done(std::move(done)) {}
    View body(Context& ctx) const override {
        // Observing the model is what lets "Page 2" replace "Page 1" after the URL arrives,
        // without the view being rebuilt by hand.
        ctx.observe(flow);
        auto f = flow;
        auto d = done;
        // The button captures only a copy of done, not the component.
        return VStack({Text("Page " + std::to_string(flow->page())), Button("Finish", [d] { d(); })});
    }
    std::shared_ptr<Flow> flow;
    std::function<void()> done;
};

struct Shell : ui::ApplicationDelegate {
    std::shared_ptr<ui::ViewController> root;
    // Weak, so the test can see the hosting controller freed once its screen is dismissed.
    std::weak_ptr<ui::ViewController> onboarding;
    bool openURL(ui::Application&, const std::string& url, const platform::Dictionary&) override {
        // Every URL is accepted and posted with the URL under "url"; Flow ignores the payload and
        // only counts posts.
        platform::NotificationCenter::defaultCenter().post(kLoginReturned, nullptr, {{"url", url}});
        return true;
    }
};
} // namespace

TEST_F(UITest, UIKitScreenPresentsDeclarativeFlowDrivenByAUrl) {
    auto shell = std::make_shared<Shell>();
    shell->root = std::make_shared<ui::ViewController>();
    auto sync = std::make_shared<ui::Button>();
    sync->title = "Sync";
    shell->root->view()->addSubview(sync);
    window->setRootViewController(shell->root);
    ui::Application::shared().launch(shell);

    auto flow = std::make_shared<Flow>();
    std::weak_ptr<ui::ViewController> rootWeak = shell->root;
    // The Finish action holds root weakly, so the hosted view never keeps the root screen alive.
    auto hosting = HostingController::make(make<FlowView>(flow, [rootWeak] {
        if (auto r = rootWeak.lock()) r->dismissViewController(true);
    }), "OnboardFlow");
    // Full screen covers the root's Sync button, which is why tapping Sync fails while the flow is
    // up.
    hosting->modalPresentationStyle = ui::ModalPresentationStyle::fullScreen;
    shell->root->presentViewController(hosting, true);
    shell->onboarding = hosting;
    // From here only the presentation holds the hosting controller, so onboarding expires once it
    // is dismissed.
    hosting.reset();

    EXPECT_TRUE(driver.waitFor("Page 1", 5));
    EXPECT_FALSE(driver.tap("Sync")); // covered by the flow
    EXPECT_TRUE(driver.deliverURL("ririzuzururaridez://auth#access_token=t"));
    EXPECT_TRUE(driver.waitFor("Page 2", 5));
    EXPECT_NE(driver.screenText().find("screen \"OnboardFlow\""), std::string::npos) << driver.screenText();
    EXPECT_TRUE(driver.tap("Finish"));
    EXPECT_TRUE(driver.waitFor("Sync", 5));
    EXPECT_TRUE(driver.waitUntil([&] { return shell->onboarding.expired(); }, 5)); // released with its screen
    // A late notification reaches only the model, which outlives nobody's view.
    driver.deliverURL("ririzuzururaridez://again");
    // The test's own flow pointer keeps the model alive, so the page still goes from 2 to 3 with
    // no view showing it.
    EXPECT_TRUE(driver.waitUntil([&] { return flow->page() == 3; }, 5));
    EXPECT_TRUE(driver.tap("Sync"));
}
