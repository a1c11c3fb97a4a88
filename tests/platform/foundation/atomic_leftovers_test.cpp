// A write killed between its temporary file and the rename leaves the temporary file behind;
// the sweep at each start removes such leftovers of every file the app writes, and only those.
#include "platform/foundation/AtomicLeftovers.h"
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include "tests/TemporaryFolder.h"

namespace fs = std::filesystem;

namespace {

class AtomicLeftoversTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("leftovers-test");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        platform::Home::setPath(dir_);
    }
    void TearDown() override {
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

TEST_F(AtomicLeftoversTest, EveryKindOfTheAppsFilesShedsTheLeftoversOfKilledWrites) {
    struct Case {
        std::string path; // in the home folder
        double age;
        bool stays;
    };
    const Case cases[] = {
        {"Library/Preferences/derazidiro.json.tmp.a1B2c3", 3600, false}, // a write killed an hour ago
        {"Library/Preferences/derazidiro.json.tmp.Zz9Yy8", 120, false},  // two minutes ago
        {"Library/Preferences/derazidiro.json.tmp.q7W8e9", 1, true},     // a write of another process under way
        {"Library/Preferences/derazidiro.json.tmp.notmkstemp", 3600, true}, // not a name the writer makes
        {"Library/Preferences/other.json.tmp.a1B2c3", 3600, true},          // not a file of the app's
        {"Library/Preferences/derazidiro.json.corrupt-20260101T000000Z", 3600, true},
        {"Library/Keychains/keychain.json.tmp.k3Y4c5", 3600, false}, // it holds the token
        {"Library/RemoteConfig/activated.json.tmp.r1C2f3", 3600, false},
        {"Library/RemoteConfig/activated.json.tmp.r4C5f6", 1, true},
        {"Library/vendor-identifier.tmp.v1N2d3", 3600, false},
        {"Library/Analytics/outbox.jsonl.tmp.o1U2t3", 3600, false},
        {"Library/Analytics/app-outbox.jsonl.tmp.a4P5p6", 3600, false},
        {"Library/Analytics/first_open.tmp.f1R2s3", 3600, false},
        {"Library/Analytics/events.jsonl.tmp.e1V2n3", 3600, true}, // appended, never written whole
        {"Documents/Outbox/0A1B2C3D-0000-4000-8000-000000000000.eml.tmp.m1A2i3", 3600, false},
        {"Documents/Outbox/.eml.tmp.m1A2i3", 3600, true},
        {"Documents/yourFile.txt.tmp.l1O2g3", 3600, true},
        {"demo-remote-config.json.tmp.d1E2m3", 3600, false},
        {"derazidiro.conf.tmp.c1O2n3", 3600, true}, // the person's own file
        {".derazidiro-probe.p1R2b3", 3600, false},  // a start killed while it tried the folder
        {".derazidiro-probe.p4R5b6", 1, true},
        {"Health/health.sqlite.tmp.h1E2a3", 3600, true}, // the database keeps its own journal
    };
    for (const auto& c : cases) {
        const std::string path = dir_ + "/" + c.path;
        ASSERT_TRUE(platform::makeDirectories(fs::path(path).parent_path().string()));
        leave(path, c.age);
    }

    EXPECT_EQ(platform::removeStaleTemporaryFiles(), 11);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir_ + "/" + c.path), c.stays) << c.path;
}

// A write under way holds its temporary file locked until the rename, however long it stalls
// (a slow disk, a process stopped): the sweep of another start leaves it, and takes it once the
// writer is gone.
TEST_F(AtomicLeftoversTest, ATemporaryFileAWriteStillHoldsStaysWhateverItsAge) {
    const std::string path = dir_ + "/Library/Preferences/derazidiro.json.tmp.h1E2l3";
    ASSERT_TRUE(platform::makeDirectories(fs::path(path).parent_path().string()));
    leave(path, 3600);
    const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_EQ(platform::removeStaleTemporaryFiles(), 0);
    EXPECT_TRUE(fs::exists(path));
    ::close(writer);
    EXPECT_EQ(platform::removeStaleTemporaryFiles(), 1);
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
