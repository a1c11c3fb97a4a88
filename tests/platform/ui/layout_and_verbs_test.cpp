/*
 * Checks stack layout through reader(), which records the size a GeometryReader is offered,
 * against the window's arithmetic. It also covers appear actions, the pinch and area-tap verbs,
 * and the tracking-authorization prompt with its stored answer. host() installs a
 * HostingController as the given window's root and returns it.
 */
#include "Fixture.h"

#include "platform/declarative/HostingController.h"
#include "platform/foundation/Defaults.h"
#include "platform/ui/TrackingAuthorization.h"

using namespace platform::declarative;
namespace ui = platform::ui;

namespace {
std::shared_ptr<HostingController> host(const std::shared_ptr<ui::Window>& w, View root) {
    auto h = HostingController::make(std::move(root), "Host");
    w->setRootViewController(h);
    return h;
}

// Records the size its reader is offered.
View reader(ui::Size* seen) {
    // The closure runs on each layout pass, so *seen holds the latest size offered.
    return GeometryReader([seen](ui::Size s) {
        *seen = s;
        return Text("page");
    });
}
} // namespace

TEST_F(UITest, AColumnSharesWhatItsFixedChildrenLeave) {
    ui::Size seen;
    // A dedicated 400 × 600 window makes the expected sizes exact.
    auto w = std::make_shared<ui::Window>(ui::Rect(0, 0, 400, 600));
    w->makeKeyAndVisible();
    Frame tall;
    tall.height = 100;
    // 600 - 16 bottom padding - 100 - 20 (text) - 2 x 8 spacing = 448
    host(w, VStack({Rectangle().frame(tall), Text("Title").font(ui::Font::system(20 / 1.2)), reader(&seen)})
                .padding(kBottom));
    driver.settle();
    EXPECT_NEAR(seen.height, 448, 1e-9);
    EXPECT_EQ(seen.width, 400);

    // Two flexible children share equally; a spacer in a row does not make the row flexible.
    host(w, VStack({Spacer(), reader(&seen), HStack({Spacer(), Text("x").frame(40, 40)})}, Alignment::center, 0));
    driver.settle();
    EXPECT_NEAR(seen.height, (600 - 40) / 2.0, 1e-9);

    // A new window size is a new layout.
    auto h = host(w, VStack({reader(&seen)}));
    driver.settle();
    EXPECT_NEAR(seen.height, 600, 1e-9);
    w->setFrame(ui::Rect(0, 0, 400, 500));
    // The host view is given the new window bounds before settling, and the reader then sees 500.
    h->view()->setFrame(w->bounds());
    driver.settle();
    EXPECT_NEAR(seen.height, 500, 1e-9);
}

TEST_F(UITest, AnAppearActionRunsOnceWhenItsViewIsLaidOutTwice) {
    int appeared = 0;
    ui::Size seen;
    class Page : public Component {
    public:
        Page(int* n, ui::Size* s) : n(n), s(s) {}
        View body(Context&) const override {
            // Copied so the appear closure captures the pointer instead of this.
            auto n = this->n;
            return reader(s).onAppear([n] { ++*n; });
        }
        int* n;
        ui::Size* s;
    };
    host(window, VStack({Text("Header"), make<Page>(&appeared, &seen)}));
    driver.settle();
    EXPECT_EQ(appeared, 1);
    EXPECT_LT(seen.height, 844);
}

// pinch with false leaves the fingers down and records "25" with no end. The second pinch lifts
// them, adding "30" and "end". Values are recorded as the scale × 10. A rectangle with only a tap
// gesture cannot be pinched, and a scale that is not a number is an error.
TEST_F(UITest, PinchVerbAndTapOnAnArea) {
    std::vector<std::string> calls;
    host(window, VStack({Image("photo", "").magnificationGesture(
                             [&](double m) { calls.push_back(std::to_string(static_cast<int>(m * 10))); },
                             [&] { calls.push_back("end"); }),
                         Rectangle().onTapGesture([&] { calls.push_back("tap"); }).id("backdrop")}));
    EXPECT_TRUE(driver.pinch("photo", 2.5, false));
    EXPECT_TRUE(driver.pinch("photo", 3.0));
    EXPECT_TRUE(driver.tap("backdrop"));
    EXPECT_EQ(calls, (std::vector<std::string>{"25", "30", "end", "tap"}));
    EXPECT_FALSE(driver.pinch("backdrop", 2));
    EXPECT_EQ(driver.execute("pinch photo 1.5").rfind("error", 0), std::string::npos);
    EXPECT_EQ(driver.execute("pinch photo big").rfind("error", 0), 0u);
}

// What a pinch shows lasts while the fingers are down; the command answers with that screen,
// where the enlarged copy reads as a scaled picture, and the fingers lift after it.
TEST_F(UITest, PinchCommandAnswersWithWhatThePinchShows) {
    struct Page : Component {
        View body(Context& ctx) const override {
            auto m = ctx.state<double>("m", 1.0);
            // The second image stays at opacity 0 until the scale passes 1, and is scaled by half
            // the pinch: 3 gives x1.5. The end callback sets the scale back to 1, which hides the
            // copy again.
            return ZStack({Image("photo", "").magnificationGesture([m](double v) { m.set(v); }, [m] { m.set(1.0); }),
                           Image("photo", "").opacity(m() > 1 ? 1 : 0).scaleEffect(m() * 0.5)});
        }
    };
    host(window, make<Page>());
    const std::string during = driver.execute("pinch photo 3");
    EXPECT_NE(during.find("image \"photo\" (scaled x1.5)"), std::string::npos) << during;
    EXPECT_EQ(driver.screenText().find("(scaled"), std::string::npos) << "the fingers lifted";
}

// Resetting the defaults makes the status start as notDetermined. A request shows the prompt and
// answers only when the prompt is answered, storing "denied". A second request answers from the
// store without a prompt. An unknown stored string reads as notDetermined, and the final reset
// leaves later tests starting from notDetermined.
TEST_F(UITest, TrackingAuthorisationAsksOnceAndKeepsTheAnswer) {
    platform::DefaultsStore::resetStandard();
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    driver.settle();
    EXPECT_EQ(ui::TrackingAuthorization::status(), ui::TrackingStatus::notDetermined);
    std::vector<ui::TrackingStatus> answers;
    ui::TrackingAuthorization::requestAuthorization([&](ui::TrackingStatus s) { answers.push_back(s); });
    EXPECT_EQ(driver.alertTitle(), std::string(ui::kTrackingPromptTitle));
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(driver.answerAlert(ui::kTrackingDenyTitle));
    EXPECT_EQ(answers, (std::vector<ui::TrackingStatus>{ui::TrackingStatus::denied}));
    EXPECT_EQ(platform::DefaultsStore::standard().stringForKey(ui::kTrackingStatusKey), std::string("denied"));

    ui::TrackingAuthorization::requestAuthorization([&](ui::TrackingStatus s) { answers.push_back(s); });
    EXPECT_FALSE(driver.alertTitle()); // answered before: no prompt
    // Settling first lets an answer queued on the main loop arrive before it is counted.
    driver.settle();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.back(), ui::TrackingStatus::denied);
    platform::DefaultsStore::standard().setObject(ui::kTrackingStatusKey, platform::Value("bogus"));
    EXPECT_EQ(ui::TrackingAuthorization::status(), ui::TrackingStatus::notDetermined);
    platform::DefaultsStore::resetStandard();
}
