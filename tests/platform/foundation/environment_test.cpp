/*
 * Tests the environment layer: resolving the home folder from an argument, environment variables
 * and HOME, the private subfolders made inside it, the settings file and its environment
 * overrides, device facts, resource bundles, localized strings, and the file-writing helpers. The
 * fixture points Home at a fresh temporary folder and reloads Config and Bundle, so each test
 * reads only what it writes there. TearDown resets Home, reloads both again and deletes the
 * folder. ScopedEnv changes environment variables for one test and puts back each value it first
 * saw when the fixture is destroyed.
 */
#include "platform/foundation/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include "tests/TemporaryFolder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
public:
    // Restores each variable to the value saved before its first change, unsetting those that were
    // absent then.
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    void set(const std::string& name, const std::optional<std::string>& value) {
        // Only the first set of a name saves its old value, so several sets in one test still
        // restore what was there before the test began.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // nullopt unsets the variable; an empty string sets it to an empty value, which is not the
        // same thing.
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

private:
    // Maps each changed name to its value before the test, or nullopt if it was unset.
    std::map<std::string, std::optional<std::string>> saved_;
};

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the pattern's placeholder characters in place, which is why it gets a
        // writable buffer.
        std::string tmpl = testing_support::temporaryPattern("environment-test");
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // Config and Bundle keep what they have read, so both are reloaded after the home moves.
        Home::setPath(dir_);
        Config::reload();
        Bundle::reload();
    }
    void TearDown() override {
        Home::reset();
        Config::reload();
        Bundle::reload();
        fs::remove_all(dir_);
    }
    // Keeps the permission bits plus setuid, setgid and sticky; returns 0 when stat fails, which
    // no expected mode equals.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    std::string dir_;
    ScopedEnv env_;
};

TEST_F(EnvironmentTest, HomeResolutionOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> argument, home, xdg, userHome;
        std::string expected;
    };
    // Each row fills the argument, the program's own home variable, XDG_DATA_HOME and HOME: a
    // present value wins over those after it, an empty home variable counts as unset, a relative
    // XDG_DATA_HOME falls through to HOME, and a trailing slash is dropped.
    const Case cases[] = {
        {"--home wins", "/a/arg", "/b/env", "/c/xdg", "/d/user", "/a/arg"},
        {"DERAZIDIRO_HOME", {}, "/b/env", "/c/xdg", "/d/user", "/b/env"},
        {"XDG_DATA_HOME", {}, {}, "/c/xdg", "/d/user", "/c/xdg/derazidiro"},
        {"empty DERAZIDIRO_HOME is unset", {}, "", "/c/xdg", "/d/user", "/c/xdg/derazidiro"},
        {"relative XDG_DATA_HOME is ignored", {}, {}, "rel/xdg", "/d/user", "/d/user/.local/share/derazidiro"},
        {"HOME", {}, {}, {}, "/d/user", "/d/user/.local/share/derazidiro"},
        {"trailing slash", {}, "/b/env/", {}, {}, "/b/env"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // reset forgets any home set earlier, so path() resolves again from this row's variables.
        Home::reset();
        env_.set("DERAZIDIRO_HOME", c.home);
        env_.set("XDG_DATA_HOME", c.xdg);
        env_.set("HOME", c.userHome);
        if (c.argument) {
            // --home and its folder are taken out of the list, leaving the remaining arguments in
            // place.
            std::vector<std::string> arguments{"--verbose", "--home", *c.argument};
            EXPECT_EQ(Home::configureFromArguments(arguments), std::nullopt);
            EXPECT_EQ(arguments, std::vector<std::string>{"--verbose"}) << "the rest is the command's";
        }
        EXPECT_EQ(Home::path(), c.expected);
    }
}

TEST_F(EnvironmentTest, HomeArgumentForms) {
    // The one-argument --home=DIR form.
    std::vector<std::string> arguments{"fetch", "--home=" + dir_ + "/x"};
    Home::reset();
    EXPECT_EQ(Home::configureFromArguments(arguments), std::nullopt);
    EXPECT_EQ(Home::path(), dir_ + "/x");
    EXPECT_EQ(arguments, std::vector<std::string>{"fetch"});

    // A folder forgotten or given twice is refused and changes nothing: no command may run on
    // a home it was not given.
    struct Case {
        std::vector<std::string> arguments;
        const char* why;
    } refused[] = {
        {{"--home"}, "--home wants a folder: --home DIR"},
        {{"demo", "--home"}, "--home wants a folder: --home DIR"},
        {{"--home="}, "--home wants a folder: --home DIR"},
        {{"--home", "--help"}, "--home wants a folder, not \"--help\" (write \"./--help\" for a folder of that name)"},
        {{"--home", "/a", "fetch", "--home=/b"}, "--home is given twice: \"/a\" and \"/b\""},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.why);
        // A copy, used to show that a refused list is left untouched.
        const auto given = c.arguments;
        EXPECT_EQ(Home::configureFromArguments(c.arguments), std::optional<std::string>(c.why));
        // A refusal keeps the home that was set before it.
        EXPECT_EQ(Home::path(), dir_ + "/x");
        EXPECT_EQ(c.arguments, given);
    }

    // A relative folder is fixed against the working directory at start-up.
    Home::setPath("relative/home");
    // A relative path is made absolute against the current working directory.
    EXPECT_EQ(Home::path(), fs::current_path().string() + "/relative/home");
}

TEST_F(EnvironmentTest, SubfoldersAreMadeOnDemandPrivate) {
    // Nothing exists yet; each accessor below makes its folder when it is called.
    EXPECT_FALSE(fs::exists(dir_ + "/Library"));
    const std::pair<std::string, std::string> folders[] = {
        {Home::documents(), "/Documents"},   {Home::library(), "/Library"},
        {Home::preferences(), "/Library/Preferences"}, {Home::keychains(), "/Library/Keychains"},
        {Home::health(), "/Health"},
    };
    for (const auto& [got, relative] : folders) {
        EXPECT_EQ(got, dir_ + relative);
        EXPECT_TRUE(fs::is_directory(got)) << got;
        // Each folder is made with mode 0700.
        EXPECT_EQ(modeOf(got), 0700u) << got;
    }
}

TEST_F(EnvironmentTest, ConfigPrecedence) {
    // Keys and values are trimmed, a comment line and an empty line are skipped, a '#' inside a
    // value is kept, and a line without '=' is dropped.
    ASSERT_TRUE(writeFileAtomically(dir_ + "/derazidiro.conf",
                                    "# endpoints\n"
                                    "  api.host = http://127.0.0.1:1234/x#frag  \n"
                                    "auth-page=https://file.example/auth\n"
                                    "only.file = from file\n"
                                    "broken line without equals\n"
                                    "count = 12\n"
                                    "bad.count = 12x\n"
                                    "flag = Yes\n"
                                    "\n"));
    // An override's name is the prefix plus the key in upper case with '.' and '-' turned into
    // '_', so auth-page maps to the AUTH_PAGE variable.
    env_.set("DERAZIDIRO_AUTH_PAGE", "https://env.example/auth");
    // An empty variable counts as unset, so the key falls back to its default.
    env_.set("DERAZIDIRO_EMPTY", "");
    // Cleared so that the file's values for these two keys are what the test sees.
    env_.set("DERAZIDIRO_ONLY_FILE", std::nullopt);
    env_.set("DERAZIDIRO_API_HOST", std::nullopt);

    // The environment wins over the file.
    EXPECT_EQ(Config::get("auth-page", "default"), "https://env.example/auth");
    EXPECT_EQ(Config::get("api.host", "default"), "http://127.0.0.1:1234/x#frag");
    EXPECT_EQ(Config::get("only.file", "default"), "from file");
    EXPECT_EQ(Config::get("missing", "default"), "default");
    EXPECT_EQ(Config::get("empty", "default"), "default");
    EXPECT_EQ(Config::get("broken line without equals", "default"), "default");
    EXPECT_EQ(Config::getInteger("count", 5), 12);
    // 12x is not a whole number, so the default comes back.
    EXPECT_EQ(Config::getInteger("bad.count", 5), 5);
    EXPECT_EQ(Config::getInteger("missing", 5), 5);
    EXPECT_TRUE(Config::getBool("flag", false));
    // 12 is not one of the recognised yes or no words, so the default false comes back.
    EXPECT_FALSE(Config::getBool("count", false));

    env_.set("DERAZIDIRO_FLAG", "off");
    // off reads as false even though the file says Yes.
    EXPECT_FALSE(Config::getBool("flag", true));
    env_.set("DERAZIDIRO_FLAG", "maybe");
    // A word that is neither yes nor no leaves the default, here true.
    EXPECT_TRUE(Config::getBool("flag", true));

    // The file is read once; reload() picks up a change.
    ASSERT_TRUE(writeFileAtomically(dir_ + "/derazidiro.conf", "only.file = changed\n"));
    // The change on disk is not seen until reload().
    EXPECT_EQ(Config::get("only.file", "default"), "from file");
    Config::reload();
    EXPECT_EQ(Config::get("only.file", "default"), "changed");
}

TEST_F(EnvironmentTest, SettingsFileCheckNamesEachUnknownKeyAndRefusedValue) {
    using Kind = SettingRule::Kind;
    // In apps.#.url the '#' matches a numeric segment: apps.12.url is accepted and apps.x.url is
    // reported as unknown.
    const std::vector<SettingRule> rules{
        {"api.base", Kind::url, {"https", "http"}}, {"timeout", Kind::wholeNumber, {}},
        {"delay", Kind::seconds, {}},                {"loads", Kind::onOff, {}},
        {"answer", Kind::choice, {"allow", "deny"}}, {"name", Kind::text, {}},
        {"apps.#.url", Kind::text, {}},
    };
    // Without a settings file the check has nothing to report.
    EXPECT_TRUE(Config::checkFile(rules).empty()) << "no file, nothing to say";
    ASSERT_TRUE(writeFileAtomically(dir_ + "/derazidiro.conf",
                                    "# fine\n"
                                    "api.base = http://127.0.0.1:8088\n"
                                    "timeout = 30\n"
                                    "delay = 0.5\n"
                                    "loads = Off\n"
                                    "answer = deny\n"
                                    "name = anything at all\n"
                                    "apps.12.url = x\n"
                                    "# not fine\n"
                                    "api.bsae = http://x\n"
                                    "api.base = 127.0.0.1:8088\n"
                                    "timeout = 30s\n"
                                    "delay = soon\n"
                                    "loads = maybe\n"
                                    "answer = Allow\n"
                                    "apps.x.url = y\n"
                                    "bad\x1bkey = 1\n"
                                    "timeout = -5\n"
                                    "timeout = 0\n"
                                    "delay = -1\n"
                                    "broken line without equals\n"
                                    "timeout\n"
                                    "= 30\n"));
    // One message for each bad line, in file order; valid lines give none, a key that appears
    // several times is checked each time, and control characters are escaped in the message.
    const std::vector<std::string> expected{
        "derazidiro.conf: unknown setting \"api.bsae\" (ignored)",
        "derazidiro.conf: \"api.base\" = \"127.0.0.1:8088\" is not valid: it wants an address starting with https://, http://",
        "derazidiro.conf: \"timeout\" = \"30s\" is not valid: it wants a positive whole number",
        "derazidiro.conf: \"delay\" = \"soon\" is not valid: it wants a number of seconds from 0 to 1000000000",
        "derazidiro.conf: \"loads\" = \"maybe\" is not valid: it wants on or off (1, true, yes, on / 0, false, no, off)",
        "derazidiro.conf: \"answer\" = \"Allow\" is not valid: it wants one of allow, deny",
        "derazidiro.conf: unknown setting \"apps.x.url\" (ignored)",
        "derazidiro.conf: unknown setting \"bad\\x1bkey\" (ignored)",
        "derazidiro.conf: \"timeout\" = \"-5\" is not valid: it wants a positive whole number",
        "derazidiro.conf: \"timeout\" = \"0\" is not valid: it wants a positive whole number",
        "derazidiro.conf: \"delay\" = \"-1\" is not valid: it wants a number of seconds from 0 to 1000000000",
        "derazidiro.conf: \"broken line without equals\" is not a \"key = value\" line (ignored)",
        "derazidiro.conf: \"timeout\" has no \"= value\" (ignored)",
        "derazidiro.conf: \"= 30\" has no setting before the \"=\" (ignored)",
    };
    EXPECT_EQ(Config::checkFile(rules), expected);
}

// A home folder nothing can be kept in is told before anything starts; one that is missing
// is made only when asked.
TEST_F(EnvironmentTest, UnusableHomeFolders) {
    ASSERT_TRUE(writeFileAtomically(dir_ + "/file", "x"));
    struct Case {
        std::string home;
        bool create;
        std::optional<std::string> reason;
    } cases[] = {
        {dir_, false, std::nullopt},
        {dir_ + "/new/home", true, std::nullopt},
        {dir_ + "/missing", false, "it does not exist"},
        {dir_ + "/file", true, "it is a file, not a folder"},
        {dir_ + "/file/home", true, "a part of its path is a file, not a folder"},
    };
    for (const auto& c : cases) {
        Home::setPath(c.home);
        EXPECT_EQ(Home::unusableReason(c.create), c.reason) << c.home;
    }
    // The folder made by the second row is private.
    EXPECT_EQ(modeOf(dir_ + "/new/home"), 0700u);
    EXPECT_FALSE(fs::exists(dir_ + "/missing"));
    // The check writes a probe file and removes it again.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/new/home"), fs::directory_iterator()), 0) << "the probe is gone";
    // Root is not stopped by directory permissions, so the locked cases only hold for other users.
    if (::geteuid() != 0) {
        ASSERT_TRUE(makeDirectories(dir_ + "/locked"));
        ::chmod((dir_ + "/locked").c_str(), 0500);
        Home::setPath(dir_ + "/locked");
        // 0500 lets the folder be entered and listed but not written, so the probe file fails, and
        // so does making a subfolder inside it.
        EXPECT_EQ(Home::unusableReason(true), "no file can be written in it: Permission denied");
        Home::setPath(dir_ + "/locked/home");
        EXPECT_EQ(Home::unusableReason(true), "it cannot be made: Permission denied");
        ::chmod((dir_ + "/locked").c_str(), 0700);
    }
}

TEST_F(EnvironmentTest, ConfigFollowsTheHomeFolder) {
    ASSERT_TRUE(writeFileAtomically(dir_ + "/derazidiro.conf", "k = first\n"));
    EXPECT_EQ(Config::get("k", "d"), "first");
    const std::string other = dir_ + "/other";
    ASSERT_TRUE(makeDirectories(other));
    // Moving the home makes Config read the other folder's settings file without an explicit
    // reload.
    Home::setPath(other);
    EXPECT_EQ(Config::get("k", "d"), "d");
}

TEST_F(EnvironmentTest, PreferredLanguages) {
    struct Case {
        std::optional<std::string> language, lcAll, lcMessages, lang;
        std::vector<std::string> expected;
    };
    // LANGUAGE is a colon list and wins when it holds a usable name; otherwise LC_ALL,
    // LC_MESSAGES, then LANG. Codeset and @modifier are dropped, '_' becomes '-', script and
    // region get their usual case, repeats are merged, and C, POSIX, unset or unreadable values
    // give en-US.
    const Case cases[] = {
        {{}, {}, {}, "en_US.UTF-8", {"en-US"}},
        {{}, {}, {}, "de_DE@euro", {"de-DE"}},
        {{}, {}, {}, "fr", {"fr"}},
        {{}, {}, {}, "C", {"en-US"}},
        {{}, {}, {}, "C.UTF-8", {"en-US"}},
        {{}, {}, {}, "POSIX", {"en-US"}},
        {{}, {}, {}, {}, {"en-US"}},
        {{}, {}, {}, "??", {"en-US"}},
        {{}, "pt_BR.UTF-8", {}, "en_US.UTF-8", {"pt-BR"}},
        {{}, {}, "ja_JP.UTF-8", "en_US.UTF-8", {"ja-JP"}},
        {"fr_CA:fr:en_GB", {}, {}, "de_DE.UTF-8", {"fr-CA", "fr", "en-GB"}},
        {"sv:sv:SV", {}, {}, {}, {"sv"}},
        {"zh_hant_tw", {}, {}, {}, {"zh-Hant-TW"}},
        {"es_419", {}, {}, {}, {"es-419"}},
        {"", {}, {}, "nl_NL", {"nl-NL"}},
        {"C", {}, {}, "nl_NL", {"nl-NL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.value_or("-") + " / " + c.lang.value_or("-"));
        env_.set("LANGUAGE", c.language);
        env_.set("LC_ALL", c.lcAll);
        env_.set("LC_MESSAGES", c.lcMessages);
        env_.set("LANG", c.lang);
        EXPECT_EQ(Device::preferredLanguages(), c.expected);
    }
}

TEST_F(EnvironmentTest, DeviceFacts) {
    // The device facts start at fixed values that setters can change; the test puts them back for
    // later tests.
    EXPECT_EQ(Device::systemName(), "iOS");
    EXPECT_EQ(Device::systemVersion(), "17.0");
    EXPECT_EQ(Device::model(), "iPhone");
    EXPECT_EQ(Device::screenScale(), 3.0);
    Device::setSystemVersion("16.4");
    Device::setModel("iPad");
    EXPECT_EQ(Device::systemVersion(), "16.4");
    EXPECT_EQ(Device::model(), "iPad");
    Device::setSystemVersion("17.0");
    Device::setModel("iPhone");
}

TEST_F(EnvironmentTest, BundlesAndResources) {
    const std::string executable = Bundle::executableDirectory();
    // executableDirectory is the folder holding the running binary, found here through
    // /proc/self/exe.
    EXPECT_TRUE(fs::exists(executable + "/" + fs::path(fs::read_symlink("/proc/self/exe")).filename().string()));

    const std::string first = dir_ + "/first", second = dir_ + "/second";
    ASSERT_TRUE(makeDirectories(second + "/Test_Test.bundle/sub"));
    ASSERT_TRUE(makeDirectories(first));
    ASSERT_TRUE(writeFileAtomically(second + "/Test_Test.bundle/descriptions.json", "{}"));
    ASSERT_TRUE(writeFileAtomically(second + "/Test_Test.bundle/sub/x.txt", "x"));
    // A file outside any bundle, there to be reached by path escapes that must fail.
    ASSERT_TRUE(writeFileAtomically(dir_ + "/secret", "s"));

    env_.set("DERAZIDIRO_BUNDLE_PATH", std::nullopt);
    // Without the bundle path variable the bundle is not found in any folder.
    EXPECT_FALSE(Bundle::resourceBundlePath("Test_Test.bundle"));
    // Empty list entries and a folder that does not exist are skipped.
    env_.set("DERAZIDIRO_BUNDLE_PATH", "::" + first + ":" + second + ":/nonexistent");
    const auto bundle = Bundle::resourceBundlePath("Test_Test.bundle");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(*bundle, second + "/Test_Test.bundle");
    // The first folder in the list that holds the bundle wins.
    ASSERT_TRUE(makeDirectories(first + "/Test_Test.bundle"));
    EXPECT_EQ(Bundle::resourceBundlePath("Test_Test.bundle"), first + "/Test_Test.bundle");

    // Names that are empty, are '..', contain a path, or are absolute are refused.
    for (const char* bad : {"", "..", "../second/Test_Test.bundle", "/etc"})
        EXPECT_FALSE(Bundle::resourceBundlePath(bad)) << bad;

    EXPECT_EQ(Bundle::readResource(*bundle, "descriptions.json"), "{}");
    EXPECT_EQ(Bundle::readResource(*bundle, "sub/x.txt"), "x");
    EXPECT_FALSE(Bundle::readResource(*bundle, "missing.json"));
    // A folder inside the bundle is not a readable resource.
    EXPECT_FALSE(Bundle::readResource(*bundle, "sub"));
    // Paths that climb out of the bundle, are absolute or are empty are refused.
    for (const char* bad : {"../../secret", "sub/../../../secret", "/etc/passwd", ""})
        EXPECT_FALSE(Bundle::readResource(*bundle, bad)) << bad;
}

TEST_F(EnvironmentTest, LocalizedStrings) {
    env_.set("DERAZIDIRO_BUNDLE_PATH", dir_);
    // With no bundle present the key itself comes back.
    EXPECT_EQ(Bundle::localizedString("Env test Sync Now"), "Env test Sync Now");

    ASSERT_TRUE(makeDirectories(dir_ + "/Derazidiro.bundle"));
    ASSERT_TRUE(writeFileAtomically(dir_ + "/Derazidiro.bundle/Localizable.json",
                                    R"({"Env test Sync Now": "Jetzt synchronisieren", "Number": 5})"));
    Bundle::reload();
    EXPECT_EQ(Bundle::localizedString("Env test Sync Now"), "Jetzt synchronisieren");
    EXPECT_EQ(Bundle::localizedString("Env test Sync Later"), "Env test Sync Later");
    // Only string values count; the number entry gives back its key.
    EXPECT_EQ(Bundle::localizedString("Number"), "Number");

    ASSERT_TRUE(writeFileAtomically(dir_ + "/Derazidiro.bundle/Localizable.json", "not json"));
    Bundle::reload();
    // After reload, an unreadable file leaves every key untranslated.
    EXPECT_EQ(Bundle::localizedString("Env test Sync Now"), "Env test Sync Now");
}

TEST_F(EnvironmentTest, AtomicWritesAndReads) {
    const std::string path = dir_ + "/f.txt";
    EXPECT_FALSE(readFile(path));
    // An explicit mode applies to the new file.
    ASSERT_TRUE(writeFileAtomically(path, "one", 0600));
    EXPECT_EQ(modeOf(path), 0600u);
    ASSERT_TRUE(writeFileAtomically(path, std::string("t\0wo", 4)));
    EXPECT_EQ(readFile(path), std::string("t\0wo", 4));
    // Without a mode the file gets 0644 and does not keep the earlier 0600.
    EXPECT_EQ(modeOf(path), 0644u);
    ASSERT_TRUE(writeFileAtomically(path, ""));
    EXPECT_EQ(readFile(path), "");

    // A failed write leaves the old file and no temporary behind.
    ASSERT_TRUE(writeFileAtomically(path, "kept"));
    // Fails when the parent folder is missing.
    EXPECT_FALSE(writeFileAtomically(dir_ + "/missing/f.txt", "x"));
    ASSERT_TRUE(makeDirectories(dir_ + "/dir-target"));
    // Fails when the target is a directory.
    EXPECT_FALSE(writeFileAtomically(dir_ + "/dir-target", "x"));
    EXPECT_EQ(readFile(path), "kept");
    EXPECT_FALSE(readFile(dir_ + "/dir-target"));
    // Temporary names contain ".tmp."; none may be left in the folder.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST_F(EnvironmentTest, MakeDirectories) {
    EXPECT_TRUE(makeDirectories(dir_ + "/a/b/c"));
    // Every folder made along the path gets 0700.
    EXPECT_EQ(modeOf(dir_ + "/a"), 0700u);
    EXPECT_EQ(modeOf(dir_ + "/a/b/c"), 0700u);
    // A trailing slash and folders that already exist still succeed.
    EXPECT_TRUE(makeDirectories(dir_ + "/a/b/c/"));
    EXPECT_TRUE(makeDirectories(dir_ + "/m", 0750));
    EXPECT_EQ(modeOf(dir_ + "/m"), 0750u);
    ASSERT_TRUE(writeFileAtomically(dir_ + "/file", "x"));
    // Fails on a regular file, on a path below one, and on an empty path.
    EXPECT_FALSE(makeDirectories(dir_ + "/file"));
    EXPECT_FALSE(makeDirectories(dir_ + "/file/sub"));
    EXPECT_FALSE(makeDirectories(""));
}

} // namespace
