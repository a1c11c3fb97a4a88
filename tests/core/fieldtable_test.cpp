/*
 * Checks the sync manager's field table against a defaults file in a fresh temporary folder: the
 * fifteen defaults on first run, byte-exact save and reload, repair of an older stored table,
 * refusal of unreadable or unencodable data, routing of outcomes by kind, and merging with writes
 * another program makes to the same file. Fixture tests build a SyncManager on store_, and
 * reopen() opens a second store on the same file, so checks read what was written to disk rather
 * than what sits in memory. The remaining tests check name and kind mappings, the sync settings
 * and property lookup without the fixture.
 */
#include "core/FieldState.h"
#include "core/Sync.h"
#include "core/SyncManager.h"
#include "core/SyncRequest.h"
#include "core/lmrHelpers.h"
#include "platform/foundation/Environment.h"
#include "platform/json/ClassRegistry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include "tests/TemporaryFolder.h"

using namespace derazidiro;
using platform::Date;

namespace {

// Each test gets its own folder and defaults file, so a table written by one test never reaches
// another.
class FieldTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = testing_support::temporaryPattern("derazidiro-fields");
        // mkdtemp fills in the pattern in place and returns that same buffer, which becomes the
        // folder path.
        dir_ = mkdtemp(tmpl.data());
        file_ = dir_ + "/defaults.json";
        store_ = std::make_unique<platform::DefaultsStore>(file_);
    }
    void TearDown() override {
        // The store is dropped before the folder it writes into is deleted.
        store_.reset();
        std::filesystem::remove_all(dir_);
        // Puts the device's system version back to 17.0, because getHealthType answers depend on
        // it.
        platform::Device::setSystemVersion("17.0");
    }
    // A second store on the same file: what the next launch reads.
    std::unique_ptr<platform::DefaultsStore> reopen() { return std::make_unique<platform::DefaultsStore>(file_); }

    // Writes the table as JSON text stored as Data under kFieldsKey, the shape the manager reads,
    // so a test can plant an older or hand-made table before it constructs a SyncManager.
    void storeTable(const nlohmann::json& table) {
        std::string text = table.dump();
        store_->setObject(kFieldsKey, platform::Value(platform::Data(text.begin(), text.end())));
    }

    std::string dir_, file_;
    std::unique_ptr<platform::DefaultsStore> store_;
};

// A manager with nothing stored builds 15 records, each keyed by its own name, with only Steps
// enabled. It writes nothing until asked, so the reopened file has no fields key.
TEST_F(FieldTableTest, FreshInstallHasFifteenDefaultsAndStoresNothing) {
    SyncManager manager(*store_);
    auto fields = manager.fields();
    ASSERT_EQ(fields.size(), 15u);
    for (const auto& [name, record] : fields) {
        EXPECT_EQ(name, record->name());
        EXPECT_EQ(record->enabled(), name == "Steps") << name;
        EXPECT_FALSE(record->inError());
        EXPECT_FALSE(record->lastSyncDate());
        // For every default record, the stored kind must agree with the kind getFitType derives
        // from the record's name.
        EXPECT_EQ(record->fitbitTimeSeriesType(), record->getFitType()) << name;
    }
    EXPECT_FALSE(manager.lastSynced());
    EXPECT_FALSE(reopen()->objectForKey(kFieldsKey));
}

TEST_F(FieldTableTest, ControlCharacterNamesSurviveSaveAndLoadByteForByte) {
    // The name begins with the control byte 0x10, and saving and reloading must keep that byte, so
    // the plain name finds no record.
    const std::string hr = "\x10" "Resting Heart Rate";
    {
        SyncManager manager(*store_);
        auto record = manager.fields().at(hr);
        record->setEnabled(true);
        // The fractional quarter second checks that the date round-trips without rounding.
        record->setLastSyncDate(Date::fromTimeIntervalSince1970(1700000000.25));
        manager.saveFields();
        // Fields and the last-synced date are saved by separate calls. firstSynced is never saved,
        // so it stays empty after the reload.
        manager.saveLastSynced(Date::fromTimeIntervalSince1970(1700000100));
    }
    // The first manager is gone by now, so only the file carries its state into the reload.
    auto next = reopen();
    SyncManager reloaded(*next);
    auto fields = reloaded.fields();
    ASSERT_EQ(fields.count(hr), 1u);
    EXPECT_EQ(fields.count("Resting Heart Rate"), 0u);
    EXPECT_EQ(fields.at(hr)->name(), hr);
    EXPECT_EQ(fields.at(hr)->name()[0], '\x10');
    EXPECT_TRUE(fields.at(hr)->enabled());
    EXPECT_EQ(fields.at(hr)->lastSyncDate(), Date::fromTimeIntervalSince1970(1700000000.25));
    EXPECT_EQ(reloaded.lastSynced(), Date::fromTimeIntervalSince1970(1700000100));
    EXPECT_FALSE(reloaded.firstSynced());
}

TEST_F(FieldTableTest, OldTableIsRepairedAndStoredAtOnce) {
    // The planted table has three records: Steps with state that must be kept, Lean Body Mass with
    // a stored kind of 0, and a name that no default has.
    storeTable({
        {"Steps", {{"name", "Steps"}, {"enabled", true}, {"inError", true}, {"fitbitTimeSeriesType", 3}, {"lastSyncDate", 1600000000.0}}},
        {"\x10" "Lean Body Mass", {{"name", "\x10" "Lean Body Mass"}, {"enabled", true}, {"fitbitTimeSeriesType", 0}}},
        {"Retired Field", {{"name", "Retired Field"}, {"enabled", true}, {"fitbitTimeSeriesType", 9}}},
    });
    SyncManager manager(*store_);
    auto fields = manager.fields();
    // The repair adds Workouts and Sleep Stages, both disabled, and no other default names, so 3 +
    // 2 = 5 records. Lean Body Mass has its stored kind 0 replaced by 24, and its enabled switch
    // is kept.
    EXPECT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields.at("\x10" "Lean Body Mass")->fitbitTimeSeriesType(), 24);
    EXPECT_TRUE(fields.at("\x10" "Lean Body Mass")->enabled());
    EXPECT_FALSE(fields.at("Workouts")->enabled());
    EXPECT_EQ(fields.at("Workouts")->fitbitTimeSeriesType(), 25);
    EXPECT_FALSE(fields.at("Sleep Stages")->enabled());
    EXPECT_EQ(fields.at("Sleep Stages")->fitbitTimeSeriesType(), 14);
    // State already on Steps, its inError mark and its lastSyncDate, passes through the repair
    // unchanged.
    EXPECT_TRUE(fields.at("Steps")->inError());
    EXPECT_EQ(fields.at("Steps")->lastSyncDate(), Date::fromTimeIntervalSince1970(1600000000));
    // A name with no known kind keeps its record, and getFitType answers -1 for it.
    EXPECT_EQ(fields.at("Retired Field")->getFitType(), -1);

    // Reading the file through unarchiveFields shows the repaired table was written during
    // construction, without any saveFields call.
    auto stored = SyncManager::unarchiveFields(*reopen()->dataForKey(kFieldsKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 5u);
    EXPECT_EQ(stored->at("\x10" "Lean Body Mass")->fitbitTimeSeriesType(), 24);
}

TEST_F(FieldTableTest, UnreadableTableGivesDefaults) {
    // The bad inputs are text that is not JSON, a JSON array, an object whose value is not a
    // record, and empty data. Each one falls back to the 15 defaults.
    const std::string bad[] = {"not json", "[1,2]", R"({"Steps": 3})", ""};
    for (const auto& text : bad) {
        store_->setObject(kFieldsKey, platform::Value(platform::Data(text.begin(), text.end())));
        SyncManager manager(*store_);
        EXPECT_EQ(manager.fields().size(), 15u) << text;
    }
    // A value of the wrong kind under the key, a string where data is expected, falls back to the
    // defaults in the same way.
    store_->setObject(kFieldsKey, platform::Value("a string, not data"));
    EXPECT_EQ(SyncManager(*store_).fields().size(), 15u);
}

TEST_F(FieldTableTest, SaveThatCannotEncodeKeepsTheStoredTable) {
    // The first save sets a baseline on disk. The record added next has a name holding bytes 0xFF
    // 0xFE, which are not valid UTF-8 and so cannot go into JSON text. After the second save, the
    // file's bytes must be exactly what they were.
    SyncManager manager(*store_);
    manager.saveFields();
    auto before = store_->dataForKey(kFieldsKey);
    ASSERT_TRUE(before);

    auto table = manager.fields();
    const std::string broken = "bad \xff\xfe name";
    table[broken] = std::make_shared<FieldState>(broken, 3, true);
    manager.setFields(table);
    manager.saveFields();
    EXPECT_EQ(reopen()->dataForKey(kFieldsKey), before);
}

TEST_F(FieldTableTest, OutcomesGoToTheFieldOfTheKind) {
    // setFieldStateWithFitbitType(kind, date, inError) finds a record by kind. The field whose
    // name the kind maps to wins over any other record that stores the same kind.
    SyncManager manager(*store_);
    auto fields = manager.fields();
    fields.at("Sleep Analysis")->setLastSyncDate(Date::fromTimeIntervalSince1970(5));
    // A leftover record carrying the same stored kind must not take the update.
    fields["Old Sleep"] = std::make_shared<FieldState>("Old Sleep", 15);
    manager.setFields(fields);

    // A null date with the error flag set clears the earlier date of 5 and marks the error. These
    // checks read through the local copy of the map, which only works if setFields keeps the same
    // record objects.
    manager.setFieldStateWithFitbitType(15, std::nullopt, true);
    EXPECT_FALSE(fields.at("Sleep Analysis")->lastSyncDate());
    EXPECT_TRUE(fields.at("Sleep Analysis")->inError());
    EXPECT_FALSE(fields.at("Old Sleep")->inError());

    // Without the field's own record, a record storing the kind takes it.
    fields.erase("Sleep Analysis");
    manager.setFields(fields);
    manager.setFieldStateWithFitbitType(15, Date::fromTimeIntervalSince1970(9), false);
    EXPECT_EQ(fields.at("Old Sleep")->lastSyncDate(), Date::fromTimeIntervalSince1970(9));

    // A kind that no record carries changes nothing.
    auto snapshot = SyncManager::archiveFields(manager.fields());
    manager.setFieldStateWithFitbitType(12, Date::fromTimeIntervalSince1970(1), true);
    EXPECT_EQ(SyncManager::archiveFields(manager.fields()), snapshot);
}

TEST_F(FieldTableTest, ConcurrentUpdatesAndSavesStayConsistent) {
    // Four threads run 50 rounds each: a kind update, a Steps toggle and a save. Thread 0 uses
    // kind 3 and threads 1 to 3 use kinds 3, 4 and 5, so two of the threads update the same kind.
    // The file read afterwards must decode and still hold all 15 records.
    SyncManager manager(*store_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&manager, t] {
            for (int i = 0; i < 50; ++i) {
                // i % 2 alternates the error flag, so inError flips on every round.
                manager.setFieldStateWithFitbitType(t == 0 ? 3 : 2 + t, Date::fromTimeIntervalSince1970(i), i % 2);
                manager.fields().at("Steps")->setEnabled(i % 3 != 0);
                manager.saveFields();
            }
        });
    for (auto& th : threads) th.join();
    auto stored = SyncManager::unarchiveFields(*reopen()->dataForKey(kFieldsKey));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 15u);
}

// Another program on the same home (the app and a timer's fetch) writes the file between this
// engine's reads and saves: a save carries only what this engine changed, and a read takes in
// the rest. The other program is an engine on a copy of the file, renamed over it as its write.
TEST_F(FieldTableTest, AnotherProgramsChangesAreKeptAndTakenIn) {
    // The three instants are in order, 250000 s and then 7200 s apart, so every check of which
    // date is later is clear.
    const Date threeDaysAgo = Date::fromTimeIntervalSince1970(1700000000);
    const Date twoHoursAgo = Date::fromTimeIntervalSince1970(1700250000);
    const Date fetched = Date::fromTimeIntervalSince1970(1700257200);
    SyncManager app(*store_);
    for (const char* name : {"Steps", "Water", "Workouts", "Distance"}) {
        app.fields().at(name)->setEnabled(true);
        app.fields().at(name)->setLastSyncDate(threeDaysAgo);
    }
    // The baseline on disk has four fields enabled at threeDaysAgo, with lastSynced at
    // twoHoursAgo.
    ASSERT_TRUE(app.saveFields());
    app.saveLastSynced(twoHoursAgo);

    const std::string otherFile = dir_ + "/other.json";
    // The lambda copies the file, lets a second manager change and save the copy, and then renames
    // the copy over the original. The file is replaced in one step while app still holds its older
    // view. The other store is closed before the rename.
    const auto otherWrites = [&](const std::function<void(SyncManager&)>& change) {
        std::filesystem::copy_file(file_, otherFile, std::filesystem::copy_options::overwrite_existing);
        {
            platform::DefaultsStore other(otherFile);
            SyncManager fetch(other);
            change(fetch);
        }
        std::filesystem::rename(otherFile, file_);
    };
    // Records this engine holds from before the other program's write.
    auto water = app.fields().at("Water");
    auto distance = app.fields().at("Distance");
    // The other program moves Workouts to fetched and Distance to 1700100000, marks Steps in
    // error, and sets lastSynced to fetched.
    otherWrites([&](SyncManager& fetch) {
        fetch.fields().at("Workouts")->setLastSyncDate(fetched);
        fetch.fields().at("Distance")->setLastSyncDate(Date::fromTimeIntervalSince1970(1700100000));
        fetch.fields().at("Steps")->setInError(true);
        ASSERT_TRUE(fetch.saveFields());
        fetch.saveLastSynced(fetched);
    });

    // This engine's switch, and a date it moved too (the later one stays), saved with no read
    // in between.
    water->setEnabled(false);
    // 1700050000 is earlier than the other program's 1700100000, so the merged file must keep
    // 1700100000 for Distance.
    distance->setLastSyncDate(Date::fromTimeIntervalSince1970(1700050000));
    // This save merges. App's own changes, Water off and its Distance date, go into the file.
    // Values app did not change are taken from the file, not overwritten with app's older copies.
    ASSERT_TRUE(app.saveFields());
    auto next = reopen();
    SyncManager reloaded(*next);
    EXPECT_FALSE(reloaded.fields().at("Water")->enabled()) << "this engine's switch";
    EXPECT_EQ(reloaded.fields().at("Workouts")->lastSyncDate(), fetched) << "the other program's date";
    EXPECT_TRUE(reloaded.fields().at("Steps")->inError()) << "the other program's mark";
    EXPECT_EQ(reloaded.fields().at("Distance")->lastSyncDate(), Date::fromTimeIntervalSince1970(1700100000))
        << "a date both moved: the later";
    EXPECT_EQ(reloaded.lastSynced(), fetched);
    // This engine's own view took the other program's changes in, on its records.
    EXPECT_EQ(app.fields().at("Water"), water);
    EXPECT_EQ(app.fields().at("Workouts")->lastSyncDate(), fetched);
    EXPECT_EQ(app.lastSynced(), fetched);

    // A change not saved yet survives a read of another program's write, and its save.
    app.fields().at("Water")->setEnabled(true);
    // This time the other write clears the error on Steps, while app holds an unsaved change to
    // Water.
    otherWrites([&](SyncManager& fetch) {
        fetch.fields().at("Steps")->setInError(false);
        ASSERT_TRUE(fetch.saveFields());
    });
    // Reading app.fields() takes in the other write: Steps shows its error cleared, and the
    // pending Water switch is kept.
    EXPECT_FALSE(app.fields().at("Steps")->inError());
    EXPECT_TRUE(app.fields().at("Water")->enabled());
    ASSERT_TRUE(app.saveFields());
    auto lastStore = reopen();
    SyncManager last(*lastStore);
    EXPECT_TRUE(last.fields().at("Water")->enabled());
    EXPECT_FALSE(last.fields().at("Steps")->inError());
}

TEST(FieldNames, KindsNamesAndHealthTypes) {
    struct Case {
        FitbitTimeSeriesType type;
        const char* fieldName;
    };
    // For each kind, getFieldStateName names the field its outcome updates. The kinds here without
    // a field of their own, 0, 7, 12, 28 and -1, fall back to Steps.
    const Case cases[] = {{12, "Steps"}, {0, "Steps"}, {28, "Steps"}, {-1, "Steps"}, {7, "Steps"},
                          {11, "\x10" "Resting Heart Rate"}, {1, "Resting Calories"}, {14, "Sleep Stages"},
                          {15, "Sleep Analysis"}, {21, "\x10" "Body Mass Index"}, {24, "\x10" "Lean Body Mass"},
                          {25, "Workouts"}, {27, "Water"}};
    for (const auto& c : cases) {
        SyncRequest r;
        r.setType(c.type);
        EXPECT_EQ(r.getFieldStateName(), c.fieldName) << c.type;
    }

    // getFitType goes by the name alone. The plain Body Fat Percentage name gives -1 although 22
    // is stored, and the name with the 0x10 prefix gives 22 although 0 is stored.
    EXPECT_EQ(FieldState("Body Fat Percentage", 22).getFitType(), -1);
    EXPECT_EQ(FieldState("\x10" "Body Fat Percentage", 0).getFitType(), 22);
    // A name the table does not know maps to the activity-summary health type.
    EXPECT_EQ(FieldState("Nope", 3).getHealthType(), "HKActivitySummaryTypeIdentifier");
    EXPECT_EQ(FieldState("Workouts", 25).getHealthType(), "HKWorkoutTypeIdentifier");
    EXPECT_EQ(FieldState("Sleep Stages", 14).getHealthType(), "HKCategoryTypeIdentifierSleepAnalysis");

    FieldState hr("\x10" "Resting Heart Rate", 11);
    // The resting heart rate field's health type depends on the device version: 10.3.1 gives the
    // heart rate type and 11.0 the resting heart rate type. This test has no fixture teardown, so
    // it sets the version back to 17.0 itself.
    platform::Device::setSystemVersion("10.3.1");
    EXPECT_EQ(hr.getHealthType(), "HKQuantityTypeIdentifierHeartRate");
    platform::Device::setSystemVersion("11.0");
    EXPECT_EQ(hr.getHealthType(), "HKQuantityTypeIdentifierRestingHeartRate");
    platform::Device::setSystemVersion("17.0");

    // Known kinds map to their names, and both 28 and -1 map to the unknown name.
    EXPECT_EQ(fitbitTimeSeriesTypeName(3), "TIME_SERIES_ACTIVITY_STEPS");
    EXPECT_EQ(fitbitTimeSeriesTypeName(25), "ACTIVITIES");
    EXPECT_EQ(fitbitTimeSeriesTypeName(27), "TIME_SERIES_FOODS_LOG_WATER");
    EXPECT_EQ(fitbitTimeSeriesTypeName(28), "UNKNOWN_FITBIT_TIME_SERIES_TYPE");
    EXPECT_EQ(fitbitTimeSeriesTypeName(-1), "UNKNOWN_FITBIT_TIME_SERIES_TYPE");
}

TEST_F(FieldTableTest, SettingsDefaultToOffAndPersist) {
    // Sync reads the two settings from the store and UserDefaults writes them. Both start off, and
    // a store reopened on the file sees both on.
    Sync sync(store_.get());
    EXPECT_FALSE(sync.isAutoSynchronized());
    EXPECT_FALSE(sync.isEntireHistorySynchronized());
    UserDefaults(store_.get()).changeAutoSyncTo(true);
    UserDefaults(store_.get()).changeSyncEntireHistoryTo(true);
    auto next = reopen();
    EXPECT_TRUE(Sync(next.get()).isAutoSynchronized());
    EXPECT_TRUE(Sync(next.get()).isEntireHistorySynchronized());
}

TEST(LmrHelpers, OwnPropertyNamesOnly) {
    // getPropertyNamesForClass returns only the properties a class registers itself. A subclass
    // registered with none gets an empty set even though its base has properties, and an
    // unregistered class also gets an empty set.
    platform::json::ClassRegistry::registerClass("TestBaseRecord", "", {"deviceId", "timeStamp"});
    platform::json::ClassRegistry::registerClass("TestHistoryRecord", "TestBaseRecord", {});
    EXPECT_EQ(lmrHelpers::getPropertyNamesForClass("TestBaseRecord"), (std::set<std::string>{"deviceId", "timeStamp"}));
    EXPECT_TRUE(lmrHelpers::getPropertyNamesForClass("TestHistoryRecord").empty());
    EXPECT_TRUE(lmrHelpers::getPropertyNamesForClass("NoSuchClass").empty());
}

} // namespace
