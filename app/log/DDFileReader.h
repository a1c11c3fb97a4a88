#pragma once
// A forward-only line reader over one file, for the log screen.
//
// The reader fixes the file's length when it is created: bytes appended later are not read
// by it (the log keeps growing while the screen reads it). Each line is returned with its
// delimiter; the last line may lack one. Bytes that are not valid UTF-8 read as U+FFFD, so
// one damaged byte never hides the newer part of the log. A read that returns nothing (the
// file shrank under the reader) ends it. Not thread-safe: one reader belongs to one caller.
#include "platform/foundation/Value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace derazidiro {

// Where one byte sequence first occurs inside another.
struct DataRange {
    static constexpr std::size_t NotFound = static_cast<std::size_t>(-1);
    std::size_t location = NotFound;
    std::size_t length = 0;
    bool found() const { return location != NotFound; }
};

// The first complete occurrence of `find` in `data`; not found for an empty `find`.
DataRange rangeOfData_dd(const platform::Data& data, const platform::Data& find);
DataRange rangeOfData_dd(std::string_view data, std::string_view find);

class DDFileReader {
public:
    // None when the file cannot be opened for reading.
    static std::unique_ptr<DDFileReader> initWithFilePath(const std::string& path);
    ~DDFileReader();
    DDFileReader(const DDFileReader&) = delete;
    DDFileReader& operator=(const DDFileReader&) = delete;

    // The next line with its delimiter, or none at the end.
    std::optional<std::string> readLine();
    // Calls `block` with each line until the end or until it sets its stop flag.
    void enumerateLinesUsingBlock(const std::function<void(const std::string& line, bool* stop)>& block);

    const std::string& lineDelimiter() const { return lineDelimiter_; }
    // An empty delimiter would never end a line: it is refused (false, delimiter unchanged).
    bool setLineDelimiter(const std::string& delimiter);
    std::uint64_t chunkSize() const { return chunkSize_; }
    void setChunkSize(std::uint64_t size) { chunkSize_ = size == 0 ? 1 : size; }

    std::uint64_t currentOffset() const { return currentOffset_; }
    std::uint64_t totalFileLength() const { return totalFileLength_; }

private:
    DDFileReader(int fd, std::uint64_t length) : fd_(fd), totalFileLength_(length) {}
    // Reads ahead in blocks of at least this size: a line is still cut exactly where a
    // chunk-by-chunk reader cuts it, without one system call per ten bytes.
    static constexpr std::uint64_t kReadAhead = 64 * 1024;

    int fd_ = -1;
    std::uint64_t currentOffset_ = 0;
    std::uint64_t totalFileLength_ = 0;
    std::string lineDelimiter_ = "\n";
    std::uint64_t chunkSize_ = 10;
    // Bytes already read from currentOffset_ on.
    std::string pending_;
    bool ended_ = false;
};

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string decodeUTF8Lossy(std::string_view bytes);

} // namespace derazidiro
