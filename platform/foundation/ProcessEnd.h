#pragma once
// How the program ends once its command is done.
//
// Requests, the Health store's queue and other workers may still be running when a command has
// its answer; a normal exit would run the libraries' exit-time clean-up (OpenSSL frees its
// state) and the destructors of statics under their feet. endProcess flushes what the program
// printed and ends the process at once, without any exit-time clean-up: every file the program
// keeps is already whole on disk (atomic renames, SQLite commits), as after a kill.
// Any thread; never returns.
namespace platform {

[[noreturn]] void endProcess(int status);

} // namespace platform
