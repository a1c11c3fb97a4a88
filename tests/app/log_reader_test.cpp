/*
 * Runs DDFileReader against real files in a temporary directory that each test gets to itself. The
 * fixture writes bytes to one path, creates a reader from that path and drains readLine until it
 * returns nothing. The cases cover the byte search rangeOfData_dd, lines that cross ten-byte
 * chunks, a two-byte delimiter, replacement of invalid UTF-8, a file that grows or shrinks after
 * the reader exists, and stopping an enumeration early.
 */
#include "app/log/DDFileReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace derazidiro;

namespace {
class LogReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep the directories apart when tests or binaries run
        // side by side, so one test's TearDown cannot remove another test's file.
        dir = std::filesystem::temp_directory_path() /
              ("logreader-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = (dir / "yourFile.txt").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string& bytes, bool append = false) {
        // By default the file is truncated and rewritten. With append set, the bytes are added to
        // the end, which the growth test needs once the reader already exists.
        std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        f << bytes;
    }
    // Collects lines until readLine returns an empty optional. A reader that never ended would
    // loop here forever, so the truncation test uses its own bounded loop instead.
    std::vector<std::string> lines(std::unique_ptr<DDFileReader>& r) {
        std::vector<std::string> out;
        while (auto l = r->readLine()) out.push_back(*l);
        return out;
    }
    std::filesystem::path dir;
    std::string path;
};
} // namespace

TEST_F(LogReaderTest, RangeOfDataFindsTheFirstCompleteOccurrence) {
    struct Case { std::string data, find; std::size_t location; };
    // Each case checks the location and also that length equals the needle's size even when
    // nothing is found; an empty needle in "abc" is NotFound with length 0, and "ab" in "aab" is
    // found at 1 because the try at 0 fails on the second byte.
    const Case cases[] = {
        {"aab", "ab", 1},
        {"xa", "ab", DataRange::NotFound},
        {"abc", "", DataRange::NotFound},
        {"", "a", DataRange::NotFound},
        {"a\nb\n", "\n", 1},
        {"ab", "abc", DataRange::NotFound},
    };
    for (const auto& c : cases) {
        const auto r = rangeOfData_dd(c.data, c.find);
        EXPECT_EQ(r.location, c.location) << c.data << " / " << c.find;
        EXPECT_EQ(r.length, c.find.size());
    }
    // The same search over platform::Data byte containers rather than strings.
    const platform::Data bytes{'a', 'a', 'b'}, needle{'a', 'b'};
    EXPECT_EQ(rangeOfData_dd(bytes, needle).location, 1u);
}

TEST_F(LogReaderTest, LinesAcrossChunkBoundariesComeBackWhole) {
    // Lines of 9, 10, 11 and 21 bytes (line feed included) against ten-byte chunks.
    const std::vector<std::string> expected = {
        std::string(8, 'a') + "\n", std::string(9, 'b') + "\n", std::string(10, 'c') + "\n",
        std::string(20, 'd') + "\n", "tail without line feed"};
    std::string all;
    for (const auto& l : expected) all += l;
    write(all);
    auto r = DDFileReader::initWithFilePath(path);
    ASSERT_TRUE(r);
    // The lines occupy bytes 0–8, 9–18, 19–29 and 30–50, so every line after the first crosses a
    // multiple of ten. The tail has no line feed, yet it must still come back as the last line.
    EXPECT_EQ(r->chunkSize(), 10u);
    EXPECT_EQ(r->lineDelimiter(), "\n");
    EXPECT_EQ(lines(r), expected);
    // Once it is exhausted, the reader keeps returning nothing.
    EXPECT_FALSE(r->readLine());
}

TEST_F(LogReaderTest, MultiByteCharacterAndTwoByteDelimiterSplitByAChunk) {
    // "é" sits on bytes 9 and 10, and the "\r\n" of the second line on bytes 19 and 20.
    write("12345678\xC3\xA9z\r\n" "abcdefg\r\nlast");
    auto r = DDFileReader::initWithFilePath(path);
    ASSERT_TRUE(r);
    // An empty delimiter is rejected.
    EXPECT_FALSE(r->setLineDelimiter(""));
    EXPECT_TRUE(r->setLineDelimiter("\r\n"));
    // Each line keeps its delimiter. The split two-byte character comes back whole in its line and
    // is not replaced.
    EXPECT_EQ(lines(r), (std::vector<std::string>{"12345678\xC3\xA9z\r\n", "abcdefg\r\n", "last"}));
}

TEST_F(LogReaderTest, InvalidUtf8IsReplacedAndReadingGoesOn) {
    write("first\nbad \xFF\xC3 byte\nnewest\n");
    auto r = DDFileReader::initWithFilePath(path);
    ASSERT_TRUE(r);
    // Each of the two bad bytes becomes its own three-byte U+FFFD, and the line after the bad one
    // still arrives.
    EXPECT_EQ(lines(r), (std::vector<std::string>{"first\n", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte\n", "newest\n"}));
}

TEST_F(LogReaderTest, BytesAppendedAfterCreationAreNotRead) {
    write("one\ntwo\n");
    auto r = DDFileReader::initWithFilePath(path);
    ASSERT_TRUE(r);
    // The appended third line is not returned: only what the file held at creation is read.
    write("three\n", true);
    EXPECT_EQ(lines(r), (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(LogReaderTest, AFileTruncatedWhileReadingEndsTheReader) {
    std::string all;
    for (int i = 0; i < 10000; ++i) all += "line " + std::to_string(i) + "\n";
    write(all);
    auto r = DDFileReader::initWithFilePath(path);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->readLine(), std::optional<std::string>("line 0\n"));
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    int more = 0;
    while (r->readLine() && more < 20000) ++more;
    EXPECT_LT(more, 20000) << "the reader must end once the file shrank";
    EXPECT_FALSE(r->readLine());
}

TEST_F(LogReaderTest, MissingFileGivesNoReaderAndEnumerationStops) {
    // Before the file exists, creation yields a null reader.
    EXPECT_FALSE(DDFileReader::initWithFilePath(path));
    write("a\nb\nc\n");
    auto r = DDFileReader::initWithFilePath(path);
    ASSERT_TRUE(r);
    std::vector<std::string> seen;
    r->enumerateLinesUsingBlock([&](const std::string& line, bool* stop) {
        seen.push_back(line);
        // Setting stop on the second line ends the enumeration, so "c\n" is never delivered.
        if (seen.size() == 2) *stop = true;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"a\n", "b\n"}));
}
