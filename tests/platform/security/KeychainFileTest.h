#pragma once
// A keychain file of the test's own: a fresh folder per test (named for the test and the
// process, so parallel runs never share one), removed afterwards. The file itself is not
// made: `file_` is where a keychain opened on it keeps its items.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace testing_support {

class KeychainFileTest : public ::testing::Test {
protected:
    explicit KeychainFileTest(std::string folderPrefix) : prefix_(std::move(folderPrefix)) {}

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (prefix_ + "-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "keychain.json").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
    std::string file_;

private:
    std::string prefix_;
};

} // namespace testing_support
