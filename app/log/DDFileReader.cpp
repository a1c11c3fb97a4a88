/*
 * Finds byte sequences in buffers, reads a regular file one delimited line at a time, and turns
 * raw bytes into valid UTF-8. initWithFilePath opens the file and fixes its length. Each readLine
 * then fills pending_ with positioned reads beyond currentOffset_ until the delimiter appears,
 * cuts the line off the front of pending_, advances currentOffset_ and passes the line through
 * decodeUTF8Lossy. enumerateLinesUsingBlock drives readLine in a loop. Once ended_ is set or the
 * offset reaches the fixed length, every further readLine returns none.
 */
#include "app/log/DDFileReader.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace derazidiro {

// The returned length is the size of find whether or not it was found, so found() must be tested
// first. A find longer than data is never searched.
DataRange rangeOfData_dd(std::string_view data, std::string_view find) {
    DataRange r;
    r.length = find.size();
    if (find.empty() || find.size() > data.size()) return r;
    const auto pos = data.find(find);
    if (pos != std::string_view::npos) r.location = pos;
    return r;
}

// Views both buffers as bytes through string_view, then searches exactly as the string form does.
DataRange rangeOfData_dd(const platform::Data& data, const platform::Data& find) {
    return rangeOfData_dd(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                          std::string_view(reinterpret_cast<const char*>(find.data()), find.size()));
}

std::unique_ptr<DDFileReader> DDFileReader::initWithFilePath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A failed fstat or anything but a regular file closes the descriptor here, since no reader
    // owns it yet. The st_size taken here is the length every later read stops at.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<DDFileReader>(new DDFileReader(fd, static_cast<std::uint64_t>(st.st_size)));
}

DDFileReader::~DDFileReader() {
    // The reader alone owns fd_; copying is deleted, so the descriptor is closed exactly once.
    if (fd_ >= 0) ::close(fd_);
}

bool DDFileReader::setLineDelimiter(const std::string& delimiter) {
    if (delimiter.empty()) return false;
    lineDelimiter_ = delimiter;
    return true;
}

std::optional<std::string> DDFileReader::readLine() {
    // ended_ covers a file that shrank or failed to read; the offset test covers a file read to
    // its fixed length.
    if (ended_ || currentOffset_ >= totalFileLength_) return std::nullopt;
    const std::string_view delimiter = lineDelimiter_;
    std::size_t searchFrom = 0;
    for (;;) {
        // The delimiter may straddle two reads: search again from just before the new bytes.
        const auto hit = rangeOfData_dd(std::string_view(pending_).substr(searchFrom), delimiter);
        if (hit.found()) {
            // hit.location is relative to the searched slice, so searchFrom is added back, and the
            // line keeps its delimiter. Example: searchFrom 9, location 0 and a two-byte delimiter
            // give end 11.
            const std::size_t end = searchFrom + hit.location + delimiter.size();
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end);
            currentOffset_ += end;
            return decodeUTF8Lossy(line);
        }
        // Only the last delimiter-size-minus-one bytes can begin a straddling match, so earlier
        // bytes are not searched again. With 10 pending bytes and a two-byte delimiter, the next
        // search starts at 9.
        searchFrom = pending_.size() >= delimiter.size() ? pending_.size() - delimiter.size() + 1 : 0;
        const std::uint64_t readAt = currentOffset_ + pending_.size();
        // Reaching the fixed length with no delimiter leaves all of pending_ as the last line.
        if (readAt >= totalFileLength_) break;
        // Example: chunk size 10 with 100000 bytes left gives a 65536-byte read; with 30000 left,
        // a 30000-byte read.
        const std::uint64_t want = std::min(totalFileLength_ - readAt, std::max(chunkSize_, kReadAhead));
        std::string block(static_cast<std::size_t>(want), '\0');
        ssize_t n;
        do {
            // pread reads at an explicit offset, so the descriptor's own position never matters.
            // An EINTR retries the same read.
            n = ::pread(fd_, block.data(), block.size(), static_cast<off_t>(readAt));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            // The file shrank (or cannot be read): what is left ends the reader.
            ended_ = true;
            break;
        }
        block.resize(static_cast<std::size_t>(n));
        pending_ += block;
    }
    if (pending_.empty()) {
        ended_ = true;
        return std::nullopt;
    }
    // What remains is the last line, with or without a delimiter. pending_ is cleared explicitly
    // because a moved-from string has no guaranteed contents.
    std::string line = std::move(pending_);
    pending_.clear();
    currentOffset_ += line.size();
    // After a shrink, the offset is raised to at least the fixed length, so currentOffset() reads
    // as the end.
    if (ended_) currentOffset_ = std::max(currentOffset_, totalFileLength_);
    return decodeUTF8Lossy(line);
}

void DDFileReader::enumerateLinesUsingBlock(const std::function<void(const std::string&, bool*)>& block) {
    bool stop = false;
    while (!stop) {
        auto line = readLine();
        if (!line) return;
        // stop is read only after block returns, so the line that sets it is still the last one
        // delivered.
        block(*line, &stop);
    }
}

std::string decodeUTF8Lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    // cont checks the bound itself, so a sequence cut off at the end of bytes fails instead of
    // reading past it.
    const auto cont = [&](std::size_t k) {
        return k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80;
    };
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = 0;
        // C0 and C1 could only start overlong two-byte forms, and F5 to FF start nothing valid.
        // These bytes keep len 0 and are replaced.
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3;
        else if (c >= 0xF0 && c <= 0xF4) len = 4;
        bool ok = len > 0;
        for (std::size_t k = 1; ok && k < len; ++k) ok = cont(i + k);
        if (ok && len >= 3) {
            const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            if (c == 0xE0 && c1 < 0xA0) ok = false;
            if (c == 0xED && c1 > 0x9F) ok = false;
            if (c == 0xF0 && c1 < 0x90) ok = false;
            if (c == 0xF4 && c1 > 0x8F) ok = false;
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            // Example: E2 82 41 fails at its third byte and becomes one U+FFFD followed by A. A
            // stray continuation byte, whose lead is below C0, is replaced alone, one U+FFFD per
            // byte.
            out.append(kReplacement);
            ++i;
            // The continuation bytes of a broken sequence go with it as one replacement.
            while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80 && c >= 0xC0) ++i;
        }
    }
    return out;
}

} // namespace derazidiro
