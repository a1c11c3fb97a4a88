/*
 * Tests the error kinds (LMRError) and the text table that gives each kind its description, reason
 * and recovery suggestion. The kind tests check the fixed raw values, keys and the decoding of a
 * single JSON integer. The text tests go through ErrorJSONParser::loadErrorJson, which replaces
 * the process-wide ErrorTextTable::shared() whole: no text, empty text or malformed text installs
 * the default descriptions.json, while valid text is used as given. Tables built with their own
 * bundle-finding function let tests control where the defaults come from. The concurrency tests
 * check that the bundle is looked for once, that readers never see a half-loaded table, that a
 * slow start-up load leaves a later load in place, and that exiting while loads run does not
 * crash.
 */
#include "LMRError/ErrorJSONParser.h"
#include "LMRError/LMRError.h"

#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <unordered_set>
#include <unistd.h>

namespace fs = std::filesystem;
using derazidiro::Body;
using derazidiro::ErrorJSONParser;
using derazidiro::ErrorTextMap;
using derazidiro::ErrorTextTable;
using derazidiro::LMRError;

namespace {

// Reads and decodes the default file once, on first call, and keeps it for every later test. A
// read or decode failure is recorded through EXPECT and yields an empty map, so comparisons
// against it fail rather than crash.
const ErrorTextMap& defaultTexts() {
    static const ErrorTextMap texts = [] {
        auto content = platform::readFile(std::string(LMRERROR_BUNDLE_SOURCE) + "/descriptions.json");
        EXPECT_TRUE(content.has_value());
        auto decoded = ErrorTextTable::decode(content.value_or(""));
        EXPECT_TRUE(decoded.has_value());
        return decoded.value_or(ErrorTextMap{});
    }();
    return texts;
}

// One entry's JSON object text; for example entryJson("d", "r", {"a"}) gives
// {"description":"d","reason":"r","resolution":["a"]}.
std::string entryJson(const std::string& description, const std::string& reason,
                      const std::vector<std::string>& resolution) {
    return nlohmann::json{{"description", description}, {"reason", reason}, {"resolution", resolution}}.dump();
}

// A table of one entry that the default file never holds, to see whether a load replaced it.
const char* kMarkerTable = R"({"partialSync":{"description":"marker","reason":"r","resolution":["x"]}})";

// Clears the shared table before and after each test, so every test starts with no texts and
// leaves none for the next.
class ErrorTextTest : public ::testing::Test {
protected:
    void SetUp() override { ErrorTextTable::shared().clear(); }
    void TearDown() override { ErrorTextTable::shared().clear(); }
};

} // namespace

// allCases() must list the kinds in raw-value order 0 to 13. For each kind, key() and id() both
// equal its name, fromRawValue gives it back, and equal kinds hash alike. A set size of 14 shows
// that no two kinds compare equal.
TEST(LMRErrorKind, RawValuesKeysAndOrder) {
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "healthKitNotAuthorized"},      {1, "fitbitProfilePermission"}, {2, "partialSync"},
        {3, "syncCancelled"},               {4, "fitbitProfileAccessExpired"}, {5, "unauthorizedFields"},
        {6, "fitbitServerFailure"},         {7, "gatewayTimeout"},          {8, "networkConnectionLost"},
        {9, "NSCocoaErrorDomain"},          {10, "incompatibleField"},      {11, "rateLimitExceeded"},
        {12, "healthKitLocked"},            {13, "unknown"},
    };
    const auto& all = LMRError::allCases();
    ASSERT_EQ(all.size(), expected.size());
    std::unordered_set<LMRError> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(all[i].rawValue(), expected[i].first);
        EXPECT_EQ(all[i].key(), expected[i].second);
        EXPECT_EQ(all[i].id(), expected[i].second);
        auto kind = LMRError::fromRawValue(expected[i].first);
        ASSERT_TRUE(kind);
        EXPECT_EQ(*kind, all[i]);
        EXPECT_EQ(std::hash<LMRError>()(*kind), std::hash<LMRError>()(all[i]));
        seen.insert(*kind);
    }
    EXPECT_EQ(seen.size(), 14u);
    EXPECT_EQ(LMRError(LMRError::NSCocoaErrorDomain), *LMRError::fromRawValue(9));
    EXPECT_NE(LMRError(LMRError::unknown), LMRError(LMRError::healthKitNotAuthorized));
}

// Only 0 to 13 name a kind: just below, just above, far above and both int64 extremes give none.
TEST(LMRErrorKind, RawValuesOutsideTheRangeNameNoKind) {
    for (std::int64_t raw : {std::int64_t{-1}, std::int64_t{14}, std::int64_t{100},
                             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        EXPECT_FALSE(LMRError::fromRawValue(raw)) << raw;
    }
    EXPECT_EQ(LMRError::fromRawValue(0)->key(), "healthKitNotAuthorized");
    EXPECT_EQ(LMRError::fromRawValue(13)->key(), "unknown");
}

// decode accepts only a whole JSON document that is one integer from 0 to 13; whitespace around it
// is allowed (" 9 "). A float, a quoted number, null, a bool, an array, an object, empty text, two
// numbers, or an integer outside the range (including 2^64-1 and the int64 minimum) gives no kind
// and sets the error.
TEST(LMRErrorKind, DecodesFromASingleInteger) {
    struct Case {
        const char* json;
        std::optional<int> raw;
    };
    const Case cases[] = {
        {"0", 0},        {"11", 11},        {"13", 13},       {" 9 ", 9},
        {"14", {}},      {"-1", {}},        {"18446744073709551615", {}}, {"-9223372036854775808", {}},
        {"2.5", {}},     {"\"2\"", {}},     {"null", {}},     {"true", {}},
        {"[2]", {}},     {"{\"raw\":2}", {}}, {"", {}},       {"2 3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        platform::ErrorRef error;
        auto kind = LMRError::decode(std::string(c.json), &error);
        if (c.raw) {
            ASSERT_TRUE(kind);
            EXPECT_EQ(kind->rawValue(), *c.raw);
            EXPECT_FALSE(error);
        } else {
            EXPECT_FALSE(kind);
            ASSERT_TRUE(error);
            // Decoding failures stay clear of the codes the sync-failure handling matches.
            EXPECT_NE(error->code(), 4);
            EXPECT_NE(error->code(), 6);
        }
    }
    // Without an error out-parameter, a failed decode still returns an empty optional.
    EXPECT_FALSE(LMRError::decode(std::string("99"))); // no out-parameter: still no kind, no crash
}

// An empty table gives absent texts (an empty optional), not empty strings.
TEST_F(ErrorTextTest, BeforeAnyLoadEveryTextIsAbsent) {
    for (const auto& kind : LMRError::allCases()) {
        EXPECT_FALSE(kind.errorDescription()) << kind.key();
        EXPECT_FALSE(kind.failureReason()) << kind.key();
        EXPECT_FALSE(kind.recoverySuggestion()) << kind.key();
    }
}

// The default file must have exactly one entry per kind, with no empty description, reason or
// resolution.
TEST_F(ErrorTextTest, DefaultFileCoversEveryKind) {
    ASSERT_EQ(defaultTexts().size(), 14u);
    for (const auto& kind : LMRError::allCases()) {
        auto it = defaultTexts().find(kind.key());
        ASSERT_NE(it, defaultTexts().end()) << kind.key();
        EXPECT_FALSE(it->second.description.empty()) << kind.key();
        EXPECT_FALSE(it->second.reason.empty()) << kind.key();
        EXPECT_FALSE(it->second.resolution.empty()) << kind.key();
    }
}

// Both an absent text and an empty text install the defaults. The marker is loaded first, so
// matching the defaults shows that the load replaced the table.
TEST_F(ErrorTextTest, NoTextOrEmptyTextInstallsTheDefaultFile) {
    for (std::optional<std::string> text : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ErrorTextTable::shared().load(std::string(kMarkerTable));
        ErrorJSONParser::loadErrorJson(text);
        EXPECT_EQ(ErrorTextTable::shared().snapshot(), defaultTexts());
    }
    LMRError kind = LMRError::rateLimitExceeded;
    const Body& body = defaultTexts().at("rateLimitExceeded");
    EXPECT_EQ(kind.errorDescription(), body.description);
    EXPECT_EQ(kind.failureReason(), body.reason);
    std::string joined;
    // recoverySuggestion joins the resolution lines with newlines: ["Wait", "Retry"] becomes
    // "Wait\nRetry".
    for (const auto& line : body.resolution) joined += (joined.empty() ? "" : "\n") + line;
    EXPECT_EQ(kind.recoverySuggestion(), joined);
}

// Each malformed text must be refused whole by decode, and loading it must install the defaults,
// not keep the marker or any part of the text. "partialSync missing reason" shows that one good
// entry does not save the rest. "extra member not an entry" shows that every top-level member must
// be entry-shaped, while an entry-shaped member with an unknown name is accepted (see
// ExtraMembersAndResolutionShapes).
TEST_F(ErrorTextTest, MalformedTextIsRejectedWholeForTheDefaultFile) {
    const std::string good = entryJson("d", "r", {"a"});
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "this is not json"},
        {"truncated", R"({"unknown":{"description":"d","reason":"r","resolution":["a"]})"},
        {"top level array", "[" + good + "]"},
        {"top level string", "\"text\""},
        {"top level null", "null"},
        {"entry not an object", R"({"unknown":"text"})"},
        {"entry missing description", R"({"unknown":{"reason":"r","resolution":[]}})"},
        {"partialSync missing reason",
         R"({"unknown":)" + good + R"(,"partialSync":{"description":"d","resolution":["a"]}})"},
        {"entry missing resolution", R"({"unknown":{"description":"d","reason":"r"}})"},
        {"description null", R"({"unknown":{"description":null,"reason":"r","resolution":[]}})"},
        {"reason a number", R"({"unknown":{"description":"d","reason":3,"resolution":[]}})"},
        {"resolution a string", R"({"unknown":{"description":"d","reason":"r","resolution":"a"}})"},
        {"resolution with a number", R"({"unknown":{"description":"d","reason":"r","resolution":["a",1]}})"},
        {"resolution with null", R"({"unknown":{"description":"d","reason":"r","resolution":[null]}})"},
        {"extra member not an entry", R"({"unknown":)" + good + R"(,"extra":42})"},
        {"not UTF-8", "{\"unknown\":{\"description\":\"\xff\xfe\",\"reason\":\"r\",\"resolution\":[]}}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        ErrorTextTable::shared().load(std::string(kMarkerTable));
        // Checks that the marker is really in place, so each case starts from a table that differs
        // from the defaults.
        ASSERT_EQ(LMRError(LMRError::partialSync).errorDescription(), "marker");
        EXPECT_FALSE(ErrorTextTable::decode(text));
        ErrorJSONParser::loadErrorJson(text);
        EXPECT_EQ(ErrorTextTable::shared().snapshot(), defaultTexts());
    }
}

// The defaults are installed first, so any text left over after the second load would show a
// merge.
TEST_F(ErrorTextTest, ValidTextReplacesTheTableWithoutMerging) {
    ErrorJSONParser::loadErrorJson(std::nullopt);
    ErrorJSONParser::loadErrorJson(R"({"unknown":)" + entryJson("Oops", "Because", {"Retry"}) + "}");
    for (const auto& kind : LMRError::allCases()) {
        if (kind == LMRError::unknown) continue;
        EXPECT_FALSE(kind.errorDescription()) << kind.key();
        EXPECT_FALSE(kind.failureReason()) << kind.key();
        EXPECT_FALSE(kind.recoverySuggestion()) << kind.key();
    }
    LMRError unknown = LMRError::unknown;
    EXPECT_EQ(unknown.errorDescription(), "Oops");
    EXPECT_EQ(unknown.failureReason(), "Because");
    EXPECT_EQ(unknown.recoverySuggestion(), "Retry");

    // Unlike empty text, "{}" is valid JSON and empties the table instead of installing the
    // defaults.
    ErrorJSONParser::loadErrorJson("{}");
    EXPECT_TRUE(ErrorTextTable::shared().isEmpty());
    for (const auto& kind : LMRError::allCases()) EXPECT_FALSE(kind.errorDescription()) << kind.key();
}

// Members inside an entry that are not read are ignored. An entry whose name is not a kind is kept
// in the table though no kind reads it, so the table holds 4 entries. An empty resolution gives a
// present empty suggestion, and ["", ""] joins to a single newline.
TEST_F(ErrorTextTest, ExtraMembersAndResolutionShapes) {
    const std::string text = R"({
        "unknown": {"description": "d", "reason": "r", "resolution": [], "extra": [1, null]},
        "gatewayTimeout": {"description": "g", "reason": "r", "resolution": ["first", "second"]},
        "notAKey": {"description": "n", "reason": "r", "resolution": ["x"]},
        "syncCancelled": {"description": "", "reason": "", "resolution": ["", ""]}
    })";
    ErrorJSONParser::loadErrorJson(text);
    EXPECT_EQ(ErrorTextTable::shared().snapshot().size(), 4u); // the unread member stays
    EXPECT_EQ(LMRError(LMRError::unknown).recoverySuggestion(), std::optional<std::string>(""));
    EXPECT_EQ(LMRError(LMRError::gatewayTimeout).recoverySuggestion(), "first\nsecond");
    EXPECT_EQ(LMRError(LMRError::syncCancelled).errorDescription(), std::optional<std::string>(""));
    EXPECT_EQ(LMRError(LMRError::syncCancelled).recoverySuggestion(), "\n");
}

// asError uses the fixed domain and the kind's raw value as its code. With no texts loaded, its
// userInfo is empty. Once texts are loaded, the description becomes localizedDescription, and the
// reason and the joined suggestion go into userInfo under the two keys.
TEST_F(ErrorTextTest, ErrorObjectCarriesDomainCodeAndTexts) {
    auto bare = LMRError(LMRError::rateLimitExceeded).asError();
    EXPECT_EQ(bare->domain(), "LMRError.LMRError");
    EXPECT_EQ(bare->code(), 11);
    EXPECT_TRUE(bare->userInfo().empty());

    ErrorJSONParser::loadErrorJson(R"({"rateLimitExceeded":)" + entryJson("Slow down", "Too many", {"Wait", "Retry"}) +
                                   "}");
    for (const auto& kind : LMRError::allCases()) EXPECT_EQ(kind.asError()->code(), kind.rawValue());
    auto error = LMRError(LMRError::rateLimitExceeded).asError();
    EXPECT_EQ(error->localizedDescription(), "Slow down");
    const auto& info = error->userInfo();
    ASSERT_TRUE(info.count(derazidiro::kLocalizedFailureReasonKey));
    EXPECT_EQ(*info.at(derazidiro::kLocalizedFailureReasonKey).get<std::string>(), "Too many");
    EXPECT_EQ(*info.at(derazidiro::kLocalizedRecoverySuggestionKey).get<std::string>(), "Wait\nRetry");
}

// A per-process temporary folder, cleared first, keeps parallel or earlier runs from sharing
// files.
TEST(ErrorTextTableBundle, MissingOrBrokenDefaultFileLeavesTheTableAsItWas) {
    const fs::path dir = fs::temp_directory_path() / ("lmrerror-bundle-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "with-bundle");

    // With no bundle found, a load that would fall back to the defaults (absent or malformed text)
    // leaves the table as it was.
    ErrorTextTable missing([] { return std::optional<std::string>(); });
    missing.load(std::string(kMarkerTable));
    missing.load(std::nullopt);
    missing.load("not json");
    EXPECT_EQ(missing.entry("partialSync")->description, "marker");

    std::ofstream(dir / "with-bundle" / "descriptions.json") << "{ broken";
    // A bundle whose descriptions.json does not decode also leaves the loaded marker in place.
    ErrorTextTable broken([&] { return std::optional<std::string>((dir / "with-bundle").string()); });
    broken.load(std::string(kMarkerTable));
    broken.load(std::nullopt);
    EXPECT_EQ(broken.entry("partialSync")->description, "marker");

    fs::create_directories(dir / "empty-bundle");
    // A bundle folder without the file leaves a fresh table empty.
    ErrorTextTable noFile([&] { return std::optional<std::string>((dir / "empty-bundle").string()); });
    noFile.load(std::nullopt);
    EXPECT_TRUE(noFile.isEmpty());
    fs::remove_all(dir);
}

// Eight threads ask for the defaults at once. The bundle-finding function must run only once, so
// its result is kept after the first search, and the table must still end up holding the defaults.
TEST(ErrorTextTableBundle, BundleIsLookedForOnceUnderConcurrentLoads) {
    std::atomic<int> searches{0};
    ErrorTextTable table([&] {
        ++searches;
        return std::optional<std::string>(LMRERROR_BUNDLE_SOURCE);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { table.load(std::nullopt); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(searches.load(), 1);
    EXPECT_EQ(table.snapshot(), defaultTexts());
}

// Every load writes the same text into both entries, so a snapshot whose two descriptions differ
// would be a torn table. Loading a first keeps readers from ever seeing an empty table, so an
// absent text also counts as torn.
TEST_F(ErrorTextTest, ReadersSeeOneWholeTableWhileLoadsRun) {
    const std::string a = R"({"unknown":)" + entryJson("A", "A", {"A"}) + R"(,"partialSync":)" +
                          entryJson("A", "A", {"A"}) + "}";
    const std::string b = R"({"unknown":)" + entryJson("B", "B", {"B"}) + R"(,"partialSync":)" +
                          entryJson("B", "B", {"B"}) + "}";
    ErrorJSONParser::loadErrorJson(a);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread writer([&] {
        // Alternates between b and a, starting with b at i = 0, 300 times, while the readers keep
        // checking.
        for (int i = 0; i < 300; ++i) ErrorJSONParser::loadErrorJson(i % 2 ? a : b);
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                auto snapshot = ErrorTextTable::shared().snapshot();
                if (snapshot.at("unknown").description != snapshot.at("partialSync").description) ++torn;
                auto text = LMRError(LMRError::unknown).errorDescription();
                if (!text || (*text != "A" && *text != "B")) ++torn;
            }
        });
    }
    writer.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

// The shared table must resolve its bundle to a folder named LMRError_LMRError.bundle.
TEST_F(ErrorTextTest, ProcessTableFindsTheInstalledBundle) {
    auto path = ErrorTextTable::shared().bundlePath();
    ASSERT_TRUE(path) << "LMRError_LMRError.bundle not found beside the test or in the build tree";
    EXPECT_EQ(fs::path(*path).filename(), "LMRError_LMRError.bundle");
}

TEST(ErrorTextTableBundle, SlowStartUpLoadDoesNotUndoALaterLoad) {
    // The start-up load still looks for the bundle when the remote texts arrive and are
    // installed; the start-up load ends afterwards and must not put the defaults back.
    std::mutex m;
    std::condition_variable cv;
    bool searching = false, release = false;
    // The bundle search blocks until released, which holds the start-up load in the middle of its
    // search.
    ErrorTextTable table([&] {
        std::unique_lock lock(m);
        searching = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return std::optional<std::string>(LMRERROR_BUNDLE_SOURCE);
    });
    std::thread startUp([&] { table.load(std::nullopt); });
    {
        std::unique_lock lock(m);
        // Waits up to 30 seconds for the search to start, so the marker load below runs only while
        // the start-up load is held.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return searching; }));
    }
    // The later load installs the marker while the start-up load is still searching.
    table.load(std::string(kMarkerTable));
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    startUp.join();
    // After the start-up load ends, the marker must still be there: the defaults it found do not
    // replace the newer table.
    ASSERT_TRUE(table.entry("partialSync"));
    EXPECT_EQ(table.entry("partialSync")->description, "marker");
}

namespace {

// A remote configuration's answer may still be installing texts on a queue's thread while the
// process exits: the shared table must still be there for it. The child (this test run again,
// in a process of its own) exits with texts being loaded on another thread; a table destroyed
// under it crashes the child.
void exitWhileTextsLoad() {
    // Installs the defaults first, so the shared table exists before the loading thread starts.
    ErrorJSONParser::loadErrorJson(std::nullopt);
    std::atomic<bool> loading{false};
    // std::exit does not destroy this function's local variables, so `loading` stays valid for the
    // detached thread, which keeps loading until the process ends.
    std::thread([&loading] {
        std::string text = R"({"unknown":{"description":"d","reason":"r","resolution":["a"]}})";
        for (;;) {
            ErrorJSONParser::loadErrorJson(text);
            loading = true;
        }
    }).detach();
    while (!loading) std::this_thread::yield();
    std::exit(0);
}

// The threadsafe style runs the child as a fresh run of this test binary instead of forking the
// many-threaded test process as it is. Three attempts give the race more chances to show. The
// empty pattern accepts any standard error output, so only an exit code of 0 counts.
TEST(ErrorTextTableAtExit, TextsStillLoadingWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EXIT(exitWhileTextsLoad(), ::testing::ExitedWithCode(0), "");
}

} // namespace
