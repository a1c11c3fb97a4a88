#pragma once
// How the program ends once its command is done.
//
// Requests, the Health store's queue and other workers may still be running when a command has
// its answer; a normal exit would run the libraries' exit-time clean-up (OpenSSL frees its
// state) and the destructors of statics under their feet. endProcess flushes what the program
// printed and ends the process at once, without any exit-time clean-up: every file the program
// keeps is already whole on disk (atomic renames, SQLite commits), as after a kill.
//
// A file write under way (a FileWriteUnderWay, from its temporary file to its rename) is not
// cut: the end waits for it, at most kEndWaitForWrites seconds; a write that would begin once
// the end has begun never begins (its thread waits for the end). So a command that ends while a
// worker still writes leaves either the old file or the new one, and no temporary file.
// Any thread; never returns.
#include <string>

namespace platform {

inline constexpr double kEndWaitForWrites = 10; // seconds; a disk slower than that loses the write

[[noreturn]] void endProcess(int status);

// Held by a write of a file the program keeps, around everything it leaves on disk.
class FileWriteUnderWay {
public:
    explicit FileWriteUnderWay(const std::string& path);
    ~FileWriteUnderWay();
    FileWriteUnderWay(const FileWriteUnderWay&) = delete;
    FileWriteUnderWay& operator=(const FileWriteUnderWay&) = delete;

    // Between the temporary file and the rename. For tests of a cut write: when the variable
    // DERAZIDIRO_TEST_HOLD_WRITE names this file (its last path part), the write stops here until
    // the process end has begun, however long the test takes before it ends the program; and
    // the end begins only once such a write stopped here (waiting at most a minute for it).
    void beforeRename();

private:
    std::string path_;
};

} // namespace platform
