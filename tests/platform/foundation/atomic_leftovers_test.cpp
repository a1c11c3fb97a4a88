// A write killed between its temporary file and the rename leaves the temporary file behind;
// the settings file's owner removes such leftovers when it opens the file, and only those.
#include "platform/foundation/AtomicLeftovers.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class AtomicLeftoversTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/leftovers-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
        platform::DefaultsStore::resetStandard();
    }
    void TearDown() override {
        platform::DefaultsStore::resetStandard();
        platform::Home::reset();
        fs::remove_all(dir_);
    }
    // A file left `age` seconds ago.
    static void leave(const std::string& path, double age) {
        ASSERT_TRUE(platform::writeFileAtomically(path, "{\"half\":"));
        fs::last_write_time(path, fs::file_time_type::clock::now() -
                                      std::chrono::duration_cast<fs::file_time_type::duration>(
                                          std::chrono::duration<double>(age)));
    }
    std::string dir_;
};

TEST_F(AtomicLeftoversTest, TheSettingsFileShedsTheLeftoversOfKilledWritesWhenOpened) {
    const std::string folder = platform::Home::preferences();
    ASSERT_TRUE(platform::makeDirectories(folder));
    const std::string prefs = folder + "/derazidiro.json";
    struct Case {
        std::string name;
        double age;
        bool stays;
    };
    const Case cases[] = {
        {"derazidiro.json.tmp.a1B2c3", 3600, false},      // a write killed an hour ago
        {"derazidiro.json.tmp.Zz9Yy8", 120, false},       // two minutes ago
        {"derazidiro.json.tmp.q7W8e9", 1, true},          // a write of another process under way
        {"derazidiro.json.tmp.notmkstemp", 3600, true},   // not a name the writer makes
        {"other.json.tmp.a1B2c3", 3600, true},            // another file's
        {"derazidiro.json.corrupt-20260101T000000Z", 3600, true},
    };
    for (const auto& c : cases) leave(folder + "/" + c.name, c.age);

    platform::DefaultsStore store(prefs);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder + "/" + c.name), c.stays) << c.name;
}

} // namespace
