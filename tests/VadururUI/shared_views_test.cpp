#include "VadururUI/SharedViews.h"
#include "VadururUI/Theme.h"
#include "platform/declarative/HostingController.h"
#include "tests/platform/ui/Fixture.h"

using namespace derazidiro;
using namespace platform::declarative;
namespace ui = platform::ui;

namespace {
class SharedViewsTest : public UITest {
protected:
    std::shared_ptr<HostingController> show(View v) {
        auto h = HostingController::make(std::move(v), "Screen");
        window->setRootViewController(h);
        driver.settle();
        return h;
    }
};

std::vector<std::string> dots(const HostingController& h) {
    std::vector<const Node*> images;
    h.rootNode()->findAll("image", images);
    std::vector<std::string> out;
    for (auto* n : images) out.push_back(n->text);
    return out;
}
} // namespace

TEST_F(SharedViewsTest, PageDots) {
    struct Case {
        long amount, page;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, 1, {}},
        {1, 1, {}},
        {-1, 1, {}}, // a count computed as "pages minus one" of an empty list
        {3, 2, {"circle", "circle.fill", "circle"}},
        {2, 5, {"circle", "circle"}},
        {2, 0, {"circle", "circle"}},
    };
    for (const auto& c : cases) {
        auto h = show(make<PageDots>(c.amount, c.page));
        EXPECT_EQ(dots(*h), c.expected) << c.amount << "/" << c.page;
        std::vector<const Node*> images;
        h->rootNode()->findAll("image", images);
        for (auto* n : images) {
            EXPECT_EQ(n->foreground, themeBlue());
            EXPECT_EQ(n->font, ui::Font::system(8, ui::FontWeight::bold));
        }
    }
}

TEST_F(SharedViewsTest, CloseButtonCallsItsActionWithNoOrNothing) {
    std::vector<bool> calls;
    show(VStack({make<CloseButton>([&](bool v) { calls.push_back(v); }), Text("Form")}));
    EXPECT_TRUE(driver.tap("Close"));
    EXPECT_TRUE(driver.tap("Close"));
    EXPECT_EQ(calls, (std::vector<bool>{false, false}));
    show(make<CloseButton>());
    EXPECT_TRUE(driver.tap("Close"));
}

namespace {
// A screen whose "Attach" opens the picker in a sheet, as the contact form does.
class Attach : public Component {
public:
    explicit Attach(ImageMap* seen) : seen(seen) {}
    View body(Context& ctx) const override {
        auto picking = ctx.state<bool>("picking", false);
        auto images = ctx.state<ImageMap>("images", ImageMap{});
        *seen = images();
        std::string keys;
        for (const auto& [k, v] : images()) keys += " " + std::to_string(k);
        return VStack({Text("keys:" + keys), Button("Attach", [picking] { picking.set(true); }),
                       Button("Remove 2", [images] { images.update([](ImageMap& m) { m.erase(2); }); })})
            .sheet(picking.binding(), [images] { return ImagePicker::view(images.binding()); });
    }
    ImageMap* seen;
};
} // namespace

TEST_F(SharedViewsTest, ImagePickerAddsUnderTheNextKeyAndClosesItself) {
    ImageMap seen;
    auto h = show(make<Attach>(&seen));
    auto photo = ui::Image::solid({40, 30}, "photo");
    auto pick = [&] {
        ASSERT_TRUE(driver.tap("Attach")) << driver.lastError() << driver.screenText();
        ASSERT_FALSE(driver.topViewController()->children().empty()) << driver.screenText();
        auto picker = std::static_pointer_cast<ui::ImagePickerController>(driver.topViewController()->children().front());
        // A pick without an unedited picture changes nothing and the picker stays.
        picker->userPick({{"UIImagePickerControllerEditedImage", photo}});
        picker->userPick({{ui::kImagePickerOriginalImage, std::string("not an image")}});
        EXPECT_EQ(driver.topViewController()->children().front(), picker);
        picker->userPick({{ui::kImagePickerOriginalImage, photo}});
        driver.settle();
    };
    pick();
    EXPECT_TRUE(driver.waitFor("keys: 1", 5));
    EXPECT_EQ(h->presentedViewController(), nullptr);
    pick();
    pick();
    EXPECT_TRUE(driver.waitFor("keys: 1 2 3", 5));
    EXPECT_TRUE(driver.tap("Remove 2"));
    pick();
    EXPECT_TRUE(driver.waitFor("keys: 1 3 4", 5));
    EXPECT_EQ(seen.at(4), photo);
}

TEST_F(SharedViewsTest, LoadingIndicatorShowsItsLabelAtOnce) {
    show(ZStack({Text("Allow Access"), LoadingIndicator::view("Loading")}));
    const std::string text = driver.screenText();
    EXPECT_NE(text.find("progress \"Loading\""), std::string::npos) << text;
}

namespace {
class Editor : public Component {
public:
    explicit Editor(std::vector<std::string>* log) : log(log) {}
    View body(Context& ctx) const override {
        auto message = ctx.state<std::string>("message", "");
        auto other = ctx.state<int>("other", 0);
        log->push_back(message());
        return VStack({UITextEditor::view(message.binding()).id("issue"), Button("Reset", [message] { message.set("Fresh"); }),
                       Button("Unrelated", [other] { other.set(other() + 1); })});
    }
    std::vector<std::string>* log;
};
} // namespace

TEST_F(SharedViewsTest, TextEditorWritesEachChangeAndKeepsTheCaret) {
    std::vector<std::string> seen;
    auto h = show(make<Editor>(&seen));
    EXPECT_TRUE(driver.type("editor", "H"));
    EXPECT_TRUE(driver.type("issue", "Hi"));
    EXPECT_EQ(seen.back(), "Hi");
    std::vector<const Node*> reps;
    h->rootNode()->findAll("representable", reps);
    ASSERT_EQ(reps.size(), 1u);
    auto textView = std::static_pointer_cast<ui::TextView>(reps[0]->uiView);
    textView->setCaret(1);
    EXPECT_TRUE(driver.tap("Unrelated")); // renders again with the same string
    EXPECT_EQ(textView->caret(), 1u);
    EXPECT_TRUE(driver.tap("Reset"));
    EXPECT_EQ(textView->text(), "Fresh");
    EXPECT_EQ(textView->font, ui::Font::system(16));
}

TEST_F(SharedViewsTest, ClosingTheWebViewCallsDismissWithNoOnce) {
    std::vector<bool> calls;
    show(WebView::view("https://www.fitbit.com/setup", [&](bool v) { calls.push_back(v); }));
    EXPECT_TRUE(driver.shows("https://www.fitbit.com/setup"));
    EXPECT_TRUE(driver.closeBrowser());
    EXPECT_FALSE(driver.closeBrowser());
    EXPECT_EQ(calls, (std::vector<bool>{false}));
    EXPECT_EQ(ui::InAppBrowser::pages(), (std::vector<std::string>{"https://www.fitbit.com/setup"}));
    show(WebView::view("https://example.org/requests/new"));
    EXPECT_TRUE(driver.closeBrowser()); // no callback: nothing else happens
}

namespace {
class Shaker : public Component {
public:
    explicit Shaker(std::vector<double>* offsets) : offsets(offsets) {}
    View body(Context& ctx) const override {
        auto shaking = ctx.state<bool>("shake", false);
        return VStack({shake(Text(shaking() ? "shaking" : "still"), shaking.binding(), 0),
                       Button("Submit", [shaking] { shaking.set(true); })});
    }
    std::vector<double>* offsets;
};

double offsetOf(const HostingController& h) {
    const Node* text = h.rootNode()->find("text");
    return text && text->mods.offset ? text->mods.offset->width : -999;
}
} // namespace

TEST_F(SharedViewsTest, ShakeRunsFourStepsOnItsTimetableAndClearsTheFlag) {
    const auto start = platform::Date::fromTimeIntervalSince1970(1'800'000'000);
    platform::Clock::setFixed(start);
    std::vector<double> offsets;
    auto h = show(make<Shaker>(&offsets));
    EXPECT_EQ(offsetOf(*h), 0);
    EXPECT_TRUE(driver.tap("Submit"));
    std::vector<std::pair<double, double>> seen{{0, offsetOf(*h)}};
    for (double t : {0.1, 0.2, 0.3}) {
        platform::Clock::advance(0.1 + 1e-4); // past each deadline despite rounding at this magnitude
        driver.settle();
        seen.emplace_back(t, offsetOf(*h));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<double, double>>{{0, -10}, {0.1, 10}, {0.2, -10}, {0.3, 0}}));
    EXPECT_TRUE(driver.shows("still")); // isShaking is back to false
    const auto records = ui::AnimationLog::records();
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].curve, "easeInOut");
        EXPECT_DOUBLE_EQ(records[i].duration, 0.1);
        EXPECT_NEAR(records[i].time - start.timeIntervalSince1970(), 0.1 * double(i), 1e-3);
    }
    // Set again: a new shake.
    EXPECT_TRUE(driver.tap("Submit"));
    EXPECT_EQ(offsetOf(*h), -10);
}
