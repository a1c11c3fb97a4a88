/*
 * Exercises the declarative layer hosted in a HostingController on the fixture's window, driven
 * through `driver` to tap, type, choose and wait for screen text. Components read observed
 * objects, per-identity state, environment objects and bindings from Context inside body(), and
 * the tests check four things. Published changes render again on the main thread. State lives and
 * dies with a view's identity. Sheets, alerts, navigation links and menus reset their bindings
 * when they close. Subject, NotificationPublisher and CancellableSet deliver only until cancelled.
 * Each test builds its root through host(), which installs the controller as the window's root
 * view controller.
 */
#include "Fixture.h"

#include "platform/declarative/HostingController.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <thread>

using namespace platform::declarative;
namespace ui = platform::ui;

namespace {
// Assigning to `name` makes any view that observed the profile render again, as the first test
// checks; objectWillChange can also be sent by hand to request that render without changing the
// value.
class Profile : public ObservableObject {
public:
    Published<std::string> name{this, "Ada"};
};

// Shows the observed profile's name and a counter kept as view state.
class ProfileView : public Component {
public:
    // `keep` is optional: when non-null, every body() run overwrites it with a closure over the
    // current taps handle, so a test can fire a tap later, even after the view is gone.
    explicit ProfileView(std::shared_ptr<Profile> p, std::function<void()>* keep = nullptr) : profile(std::move(p)), keep(keep) {}
    View body(Context& ctx) const override {
        // Observing ties this view's identity to the profile; without it a change to `name` would
        // not schedule a new render and "Hello ..." would stay stale.
        ctx.observe(profile);
        // State is stored under the key "taps" within this view's identity and starts at 0; the
        // handle copied into closures writes back to that storage, not to a local.
        auto taps = ctx.state<int>("taps", 0);
        // Rewritten on every render, so *keep always holds the handle from the latest body() call.
        if (keep) *keep = [taps] { taps.set(taps() + 1); };
        return VStack({
            Text("Hello " + profile->name()),
            Text("Taps " + std::to_string(taps())),
            Button("Tap", [taps] { taps.set(taps() + 1); }),
        });
    }
    std::shared_ptr<Profile> profile;
    // The caller owns the std::function behind this pointer and must keep it alive while the view
    // can still render.
    std::function<void()>* keep;
};

// Returns the controller so tests can read renderCount() and presentedViewController() after
// installing it.
std::shared_ptr<HostingController> host(const std::shared_ptr<ui::Window>& w, View root) {
    auto h = HostingController::make(std::move(root), "Host");
    w->setRootViewController(h);
    return h;
}
} // namespace

TEST_F(UITest, PublishedChangeRendersAgain) {
    auto profile = std::make_shared<Profile>();
    auto h = host(window, make<ProfileView>(profile));
    EXPECT_TRUE(driver.shows("Hello Ada"));
    // Taken after the first render shows, so only renders caused by the two writes below are
    // counted; expecting exactly before + 1 checks that they are coalesced.
    const int before = h->renderCount();
    profile->name = "Grace";
    profile->name = "Grace Hopper"; // coalesced into one render
    EXPECT_TRUE(driver.waitFor("Hello Grace Hopper", 5));
    EXPECT_EQ(h->renderCount(), before + 1);
    // The counter starts at 0, so one tap on the button must show "Taps 1".
    EXPECT_TRUE(driver.tap("Tap"));
    EXPECT_TRUE(driver.shows("Taps 1"));
}

TEST_F(UITest, PublishedChangeFromAnotherThreadRendersOnMain) {
    auto profile = std::make_shared<Profile>();
    auto h = host(window, make<ProfileView>(profile));
    driver.settle();
    // The value is written on the main thread; only the announcement comes from elsewhere.
    std::thread t([&] { profile->objectWillChange().send(Void{}); });
    t.join();
    // Sampled after join: a render done synchronously on the worker would already be counted here
    // and the wait would time out, so passing shows the render was queued to the main loop.
    const int before = h->renderCount();
    EXPECT_TRUE(driver.waitUntil([&] { return h->renderCount() > before; }, 5));
}

// `late` keeps the tap closure from the first ProfileView. After the root view and then the whole
// host are replaced, calling it must add no render and must not crash.
TEST_F(UITest, LateCallbackAfterTheViewIsGoneTouchesNothing) {
    auto profile = std::make_shared<Profile>();
    std::function<void()> late;
    auto h = host(window, make<ProfileView>(profile, &late));
    driver.settle();
    ASSERT_TRUE(late);
    // While the view is live, calling late acts like a tap.
    late();
    EXPECT_TRUE(driver.shows("Taps 1"));

    // Replacing the root with plain text detaches the ProfileView identity together with its
    // "taps" state.
    h->setRootView(Text("Another page"));
    driver.settle();
    // Sampled after settle, so the detached write below must add zero renders.
    const int renders = h->renderCount();
    late(); // writes into detached state: no render, no crash
    driver.settle();
    EXPECT_EQ(h->renderCount(), renders);
    EXPECT_TRUE(driver.shows("Another page"));

    // Coming back is a new identity with fresh state.
    h->setRootView(make<ProfileView>(profile));
    // "Taps 0" rather than "Taps 1" shows the earlier state was dropped, not found again under the
    // same key.
    EXPECT_TRUE(driver.waitFor("Taps 0", 5));

    // The whole host gone: a late callback is still harmless.
    window->setRootViewController(nullptr);
    // Clearing the window's root and dropping h destroys the host; the later late() call and name
    // write must reach nothing.
    h.reset();
    driver.settle();
    late();
    profile->name = "Nobody";
    driver.settle();
}

namespace {
// Reads the Profile from the environment; the pointer is null when no ancestor supplied one, shown
// as "for nobody".
struct Reader : Component {
    View body(Context& ctx) const override {
        auto p = ctx.environmentObject<Profile>();
        return Text(p ? "for " + p->name() : "for nobody");
    }
};

// Presents a sheet tied to the "showing" state binding. The content is built by a closure, and the
// dismiss callback counts every close into *dismissed.
class SheetPage : public Component {
public:
    explicit SheetPage(int* dismissed) : dismissed(dismissed) {}
    View body(Context& ctx) const override {
        auto showing = ctx.state<bool>("showing", false);
        // The pointer is copied so the dismiss closure captures it by value instead of capturing
        // this.
        auto dismissedCount = dismissed;
        return VStack({
                   Text(showing() ? "state: open" : "state: closed"),
                   Button("Open", [showing] { showing.set(true); }),
               })
            .sheet(showing.binding(),
                   [showing] {
                       // Reader inside the sheet finds the Profile that was attached to SheetPage,
                       // so the sheet inherits the environment of the view carrying it.
                       return VStack({Text("Sheet content"), make<Reader>(),
                                      Button("Close it", [showing] { showing.set(false); })});
                   },
                   [dismissedCount] { ++*dismissedCount; });
    }
    // Owned by the test; incremented once per dismissal, whether the platform or the binding
    // closed the sheet.
    int* dismissed;
};
} // namespace

// Two ways to close. closeSheet() is a platform close that must reset `showing` and call the
// dismiss callback. The "Close it" button sets `showing` false, and the platform must then
// dismiss. Each close counts once and leaves nothing presented.
TEST_F(UITest, SheetClosedByThePlatformResetsItsBinding) {
    int dismissed = 0;
    auto profile = std::make_shared<Profile>();
    // The environment object is attached to SheetPage itself inside a VStack, so the sheet's
    // environment comes from that view rather than from the root.
    auto h = host(window, VStack({make<SheetPage>(&dismissed).environmentObject(profile)}));
    EXPECT_TRUE(driver.tap("Open"));
    EXPECT_TRUE(driver.waitFor("Sheet content", 5));
    EXPECT_TRUE(driver.shows("for Ada")); // the sheet sees the environment of the view carrying it
    EXPECT_FALSE(driver.shows("Open")); // the sheet is the top layer
    EXPECT_TRUE(driver.closeSheet());
    EXPECT_TRUE(driver.waitFor("state: closed", 5));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(h->presentedViewController(), nullptr);

    // Opened again and closed by its own button: the binding drives the dismissal.
    EXPECT_TRUE(driver.tap("Open"));
    EXPECT_TRUE(driver.waitFor("Sheet content", 5));
    EXPECT_TRUE(driver.tap("Close it"));
    EXPECT_TRUE(driver.waitFor("state: closed", 5));
    // The dismissal follows the render that saw `showing` false, so the presented controller is
    // polled rather than read once.
    EXPECT_TRUE(driver.waitUntil([&] { return h->presentedViewController() == nullptr; }, 5));
    EXPECT_EQ(dismissed, 2);
    // Nothing is presented any more, so a platform close has nothing to act on and reports
    // failure.
    EXPECT_FALSE(driver.closeSheet());
}

// The "Go" action reads the binding when it runs; logging "reset" shows the binding is cleared
// before the button's action. "Close" has an empty action and logs nothing.
TEST_F(UITest, DeclarativeAlertResetsItsBindingAndRunsTheAction) {
    struct Page : Component {
        std::vector<std::string>* log;
        explicit Page(std::vector<std::string>* l) : log(l) {}
        View body(Context& ctx) const override {
            auto up = ctx.state<bool>("up", false);
            // The vector pointer is copied into a local so the button closure captures it by value
            // instead of capturing this.
            auto l = log;
            return Button("Why?", [up] { up.set(true); })
                .alert(up.binding(), AlertSpec{"Why are these permissions required?", "Because.",
                                               {{"Go", AlertButton::Style::defaultStyle, [l, up] {
                                                     // "still up" would mean the action ran before the
                                                     // alert reset its binding.
                                                     l->push_back(up() ? "still up" : "reset");
                                                 }},
                                                {"Close", AlertButton::Style::cancel, {}}}});
        }
    };
    std::vector<std::string> log;
    host(window, make<Page>(&log));
    EXPECT_TRUE(driver.tap("Why?"));
    EXPECT_EQ(driver.alertTitle(), "Why are these permissions required?");
    EXPECT_TRUE(driver.answerAlert("Go"));
    EXPECT_EQ(log, (std::vector<std::string>{"reset"}));
    // alertTitle() is empty once the alert has been answered.
    EXPECT_FALSE(driver.alertTitle());
    EXPECT_TRUE(driver.tap("Why?"));
    EXPECT_TRUE(driver.answerAlert("Close"));
    EXPECT_EQ(log.size(), 1u);
}

// Send is disabled while the name is empty, so the first tap fails and the last succeeds. The
// picker's upper bound of 1000 clamps the chosen 5000, and the summary line reads "on Bob 1000".
// The opacity-0 text is not on screen.
TEST_F(UITest, ControlsThroughTheDriver) {
    struct Form : Component {
        View body(Context& ctx) const override {
            auto on = ctx.state<bool>("on", false);
            auto name = ctx.state<std::string>("name", "");
            // The date starts at zero seconds since 1970, the earliest value the summary can show.
            auto day = ctx.state<platform::Date>("day", platform::Date::fromTimeIntervalSince1970(0));
            auto choice = ctx.state<std::string>("choice", "");
            return VStack({
                Toggle("Steps", on.binding()),
                TextField("Name", name.binding()),
                DatePicker("Sync Date", day.binding(), platform::Date::fromTimeIntervalSince1970(1000)).id("syncDate"),
                Menu(Text(choice().empty() ? "How long?" : choice()),
                     {{"First time user", [choice] { choice.set("First time user"); }},
                      {"Over a year", [choice] { choice.set("Over a year"); }}}),
                Text("summary " + std::string(on() ? "on" : "off") + " " + name() + " " +
                     std::to_string(static_cast<long>(day().timeIntervalSince1970()))),
                Button("Send", [] {}).disabled(name().empty()),
                Text("ghost").opacity(0),
            });
        }
    };
    host(window, make<Form>());
    EXPECT_FALSE(driver.tap("Send"));
    EXPECT_TRUE(driver.setSwitch("Steps", true));
    EXPECT_TRUE(driver.type("Name", "Bob"));
    // 5000 lies past the picker's bound, so the stored date becomes 1000 while the call still
    // succeeds.
    EXPECT_TRUE(driver.pickDate("syncDate", platform::Date::fromTimeIntervalSince1970(5000))); // clamped
    EXPECT_TRUE(driver.choose("How long?", "Over a year"));
    // The menu's label now reads "Over a year", so the name matches, but "Nope" is not one of its
    // options.
    EXPECT_FALSE(driver.choose("Over a year", "Nope"));
    EXPECT_TRUE(driver.shows("summary on Bob 1000"));
    EXPECT_TRUE(driver.shows("Over a year"));
    EXPECT_FALSE(driver.shows("ghost"));
    EXPECT_TRUE(driver.tap("Send"));
}

// A menu's choices are read in the screen text, and a wrong name or option lists what there is.
TEST_F(UITest, MenusShowTheirOptionsAndAWrongChoiceListsThem) {
    // Same menu as in the previous test, alone, so the screen text and error replies can be
    // matched exactly.
    struct Form : Component {
        View body(Context& ctx) const override {
            auto choice = ctx.state<std::string>("choice", "");
            return VStack({
                Menu(Text(choice().empty() ? "How long?" : choice()),
                     {{"First time user", [choice] { choice.set("First time user"); }},
                      {"Over a year", [choice] { choice.set("Over a year"); }}}),
            });
        }
    };
    host(window, make<Form>());
    // Screen text lists a menu as its quoted label followed by its quoted options in order.
    EXPECT_NE(driver.screenText().find("menu \"How long?\" options \"First time user\", \"Over a year\""),
              std::string::npos)
        << driver.screenText();
    EXPECT_EQ(driver.execute("choose How long? = Two years"),
              "error: \"How long?\" has no option \"Two years\"; its options: \"First time user\", \"Over a year\"\n");
    // Names must match exactly: "How long" without the question mark finds nothing, and the error
    // lists what is on screen.
    EXPECT_EQ(driver.execute("choose How long = Over a year"),
              "error: nothing to choose named \"How long\"; on screen: \"How long?\"\n");
    // rfind("error", 0) being npos means the reply does not start with "error".
    EXPECT_EQ(driver.execute("choose How long? = Over a year").rfind("error", 0), std::string::npos);
    EXPECT_TRUE(driver.shows("Over a year"));
}

// The environment object attached to Root reaches Detail, which the NavigationLink pushes. The
// stack's onAppear runs once, at first appearance, and not again after going back, because the
// stack stays in the tree while pushed over.
TEST_F(UITest, EnvironmentObjectsAppearCallbacksAndNavigationLinks) {
    struct Detail : Component {
        View body(Context& ctx) const override {
            auto p = ctx.environmentObject<Profile>();
            return Text("Detail of " + (p ? p->name() : std::string("nobody")));
        }
    };
    struct Root : Component {
        int* appeared;
        explicit Root(int* a) : appeared(a) {}
        View body(Context& ctx) const override {
            auto pushed = ctx.state<bool>("pushed", false);
            auto a = appeared;
            // The link is driven by the "pushed" binding, and its destination is built only when
            // it is pushed.
            return NavigationView(VStack({NavigationLink(pushed.binding(), [] { return make<Detail>(); },
                                                         Text("Contact Support"))})
                                      .onAppear([a] { ++*a; }));
        }
    };
    int appeared = 0;
    auto profile = std::make_shared<Profile>();
    host(window, make<Root>(&appeared).environmentObject(profile));
    driver.settle();
    EXPECT_EQ(appeared, 1);
    EXPECT_TRUE(driver.tap("Contact Support"));
    EXPECT_TRUE(driver.shows("Detail of Ada"));
    EXPECT_TRUE(driver.back());
    EXPECT_TRUE(driver.shows("Contact Support"));
    EXPECT_EQ(appeared, 1); // stayed in the tree while pushed over
}

// onChange is handed the current value of "n" on every render. Only changes reach the callback,
// after the render that saw them. The first render, with 0, adds nothing, so two taps give {1, 2}.
TEST_F(UITest, OnChangeRunsAfterTheRenderThatSawTheNewValue) {
    struct Watch : Component {
        std::vector<int>* seen;
        explicit Watch(std::vector<int>* s) : seen(s) {}
        View body(Context& ctx) const override {
            auto n = ctx.state<int>("n", 0);
            auto s = seen;
            ctx.onChange<int>("n", n(), [s](const int& v) { s->push_back(v); });
            return Button("More", [n] { n.set(n() + 1); });
        }
    };
    std::vector<int> seen;
    host(window, make<Watch>(&seen));
    driver.tap("More");
    driver.tap("More");
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// The sink runs on the main thread and later than the post, even when the post comes from another
// thread. Cancelling drops a delivery that is already queued as well as any later one.
TEST_F(UITest, NotificationPublisherDeliversOnMainUntilCancelled) {
    platform::NotificationCenter center;
    std::vector<std::string> got;
    auto sub = NotificationPublisher(center, "LoginReturned").sink([&](const platform::Notification& n) {
        EXPECT_TRUE(platform::isMainThread());
        got.push_back(n.name);
    });
    std::thread t([&] { center.post("LoginReturned"); });
    t.join();
    // Still empty right after join, so the delivery was queued to the main loop instead of called
    // from the posting thread.
    EXPECT_TRUE(got.empty()); // handed to the main loop, after the post returned
    // waitUntil runs the main loop until the queued delivery lands.
    driver.waitUntil([&] { return !got.empty(); }, 5);
    EXPECT_EQ(got.size(), 1u);

    // A post from the main thread also queues its delivery, so the cancel right after it catches
    // that delivery before it runs.
    center.post("LoginReturned");
    sub->cancel(); // a delivery already queued is dropped
    driver.settle();
    center.post("LoginReturned");
    driver.settle();
    EXPECT_EQ(got.size(), 1u);
}

// send(1) reaches both subscribers and adds 1 + 100. Leaving the scope ends the scoped one, so
// send(2) adds 2. cancelAll ends the one in the set, so send(4) adds nothing, for a total of 103.
TEST_F(UITest, SubjectSubscriptionsEndWithTheirCancellable) {
    Subject<int> subject;
    std::atomic<int> sum{0};
    CancellableSet set;
    set.insert(subject.sink([&](const int& v) { sum += v; }));
    {
        auto scoped = subject.sink([&](const int& v) { sum += 100 * v; });
        subject.send(1);
    }
    subject.send(2);
    set.cancelAll();
    subject.send(4);
    EXPECT_EQ(sum.load(), 1 + 100 + 2);
}

// After the flip the Water row sits first but is still on, so state follows the row's id rather
// than its position.
TEST_F(UITest, RowsWithAnIdKeepTheirStateWhenTheyMove) {
    struct Row : Component {
        std::string name;
        explicit Row(std::string n) : name(std::move(n)) {}
        View body(Context& ctx) const override {
            auto on = ctx.state<bool>("on", false);
            return Toggle(name + (on() ? " is on" : " is off"), on.binding());
        }
    };
    struct Rows : Component {
        View body(Context& ctx) const override {
            auto flipped = ctx.state<bool>("flipped", false);
            // Each row's id equals its name, so each identity follows its row across the swap.
            std::vector<View> rows{make<Row>("Steps").id("Steps"), make<Row>("Water").id("Water")};
            if (flipped()) std::swap(rows[0], rows[1]);
            return VStack({List(rows), Button("Flip", [flipped] { flipped.set(!flipped()); })});
        }
    };
    host(window, make<Rows>());
    // The toggle's label includes its state, so the driver addresses it as "Water is off".
    EXPECT_TRUE(driver.setSwitch("Water is off", true));
    EXPECT_TRUE(driver.tap("Flip"));
    EXPECT_TRUE(driver.shows("Water is on"));
    EXPECT_TRUE(driver.shows("Steps is off"));
}

TEST_F(UITest, ClosingASheetThroughItsBindingAlsoClosesWhatTheSheetPresented) {
    // The parent closes its sheet while the sheet shows an alert of its own: both go.
    struct Page : Component {
        std::function<void()>* close;
        explicit Page(std::function<void()>* c) : close(c) {}
        View body(Context& ctx) const override {
            auto showing = ctx.state<bool>("showing", false);
            *close = [showing] { showing.set(false); };
            return Button("Open", [showing] { showing.set(true); })
                .sheet(showing.binding(), [] {
                    struct Inner : Component {
                        View body(Context& ctx) const override {
                            auto warn = ctx.state<bool>("warn", false);
                            return Button("Warn", [warn] { warn.set(true); })
                                .alert(warn.binding(), AlertSpec{"Careful", "", {}});
                        }
                    };
                    return make<Inner>();
                });
        }
    };
    std::function<void()> close;
    auto h = host(window, make<Page>(&close));
    EXPECT_TRUE(driver.tap("Open"));
    EXPECT_TRUE(driver.waitFor("Warn", 5));
    EXPECT_TRUE(driver.tap("Warn"));
    // alertTitle() returns an optional string, so it is compared against an optional; polling
    // waits for the alert to be up over the sheet.
    EXPECT_TRUE(driver.waitUntil([&] { return driver.alertTitle() == std::optional<std::string>("Careful"); }, 5));
    close();
    // No presented controller left means the alert went along with the sheet it sat on; on failure
    // the screen text is printed.
    EXPECT_TRUE(driver.waitUntil([&] { return h->presentedViewController() == nullptr; }, 5))
        << driver.screenText();
    EXPECT_TRUE(driver.shows("Open"));
}
