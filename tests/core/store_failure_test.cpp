// A Health store file that cannot be opened: access and every write fail with "database
// inaccessible", the window's field is marked, and the file stays exactly as it was.
#include "SyncTestSupport.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace derazidiro {
namespace {

using namespace synctest;

// Reads a whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreFailureTest : public SyncFixture {};

TEST_F(StoreFailureTest, AStoreThatCannotBeOpenedFailsAccessAndTheWindowAndIsLeftAsItWas) {
    // The beginning of a sound store file of this app, then three ways of breaking one.
    const std::string good = contents(health_->healthStore()->path());
    // The truncated and read-only cases are built from these bytes, so an empty read would make
    // them meaningless.
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* what;
        std::string bytes;
        // Permission bits set on the file before the store opens it, checked again at the end to
        // show they were left as they were.
        mode_t mode;
    } cases[] = {
        {"garbage", std::string(4096, 'G'), 0644},
        {"truncated", good.substr(0, 40), 0644},
        {"read-only", good, 0400},
    };
    serve("/1/user/-/activities/steps", R"({"activities-steps":[
        {"dateTime":"2024-03-18","value":"1200"}, {"dateTime":"2024-03-19","value":"3400"}]})");
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets its own numbered file, so nothing a case leaves behind reaches the next
        // one.
        const std::string path = dir_ + "/broken-" + std::to_string(index++) + ".sqlite";
        {
            // The stream closes at the end of this block, so every byte is written before the mode
            // is set and the store opens the file.
            std::ofstream out(path, std::ios::binary);
            out << c.bytes;
        }
        ::chmod(path.c_str(), c.mode);
        auto broken = std::make_shared<HealthKitAPI>(HealthStore::make(path, HealthStore::thisApp()));
        manager_->setHealthKitAPI(broken);
        // Cleared so the log count below sees only this case's lines.
        log_->clear();

        // granted starts true and onMain false, so a completion that never sets them cannot pass
        // the checks.
        bool answered = false, granted = true, onMain = false;
        ErrorRef accessError;
        broken->requestAccessWithCompletion([&](bool ok, ErrorRef e) {
            granted = ok;
            accessError = e;
            onMain = platform::isMainThread();
            answered = true;
        });
        // Spins the main run loop until the completion has run, giving up after the limit of 30.
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return answered; }, 30)) << c.what;
        EXPECT_FALSE(granted) << c.what;
        EXPECT_TRUE(onMain) << c.what;
        ASSERT_NE(accessError, nullptr) << c.what;
        EXPECT_EQ(accessError->domain(), kErrorDomain) << c.what;
        EXPECT_EQ(accessError->code(), errorcode::kDatabaseInaccessible) << c.what;
        EXPECT_EQ(log_->count("Cannot open the health database " + path + ": "), 1) << c.what;

        // A window run anyway: each write fails with the same error, and the field is marked.
        const Date before = local(2024, 3, 1);
        // A known date and a cleared flag, so the checks after the run show the failure marks the
        // field and keeps its date.
        field("Steps")->setLastSyncDate(before);
        field("Steps")->setInError(false);
        // The window covers the two served days, the 18th and 19th, hence two reports.
        auto reports = run(request(TIME_SERIES_ACTIVITY_STEPS, local(2024, 3, 18), local(2024, 3, 20)));
        ASSERT_EQ(reports.size(), 2u) << c.what;
        for (const auto& r : reports) {
            ASSERT_TRUE(r.result && r.result->error()) << c.what;
            EXPECT_FALSE(r.result->success()) << c.what;
            EXPECT_EQ(r.result->error()->code(), errorcode::kDatabaseInaccessible) << c.what;
        }
        EXPECT_TRUE(field("Steps")->inError()) << c.what;
        EXPECT_EQ(field("Steps")->lastSyncDate(), before) << c.what;

        manager_->setHealthKitAPI(health_);
        // An empty block run synchronously on the store's queue lets work already queued there
        // finish before the store is released and the file compared.
        broken->healthStore()->queue()->sync([] {});
        broken.reset();
        EXPECT_TRUE(contents(path) == c.bytes) << c.what << ": the file was changed";
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Masked to the permission bits, since st_mode also carries the file type.
        EXPECT_EQ(info.st_mode & 0777, c.mode) << c.what;
    }
}

} // namespace
} // namespace derazidiro
