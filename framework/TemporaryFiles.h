#pragma once
// The files of this process that must not outlive it (temporary files before they are put in
// place, lock files): an exit that ends the process at once (an error, "cancel now", a second
// stop signal) removes them first. Noting and forgetting are thread-safe; RemoveAll is
// async-signal-safe and may run in a signal handler on any thread.

#include <string>

class TemporaryFiles {
public:
    static void Note(const std::string& path);
    // The file has been put in place or removed.
    static void Forget(const std::string& path);
    // Removes every noted file; only for an exit that follows at once.
    static void RemoveAll() noexcept;
};
