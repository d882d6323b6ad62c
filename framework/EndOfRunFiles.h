#pragma once
// The files that the end of a run writes (its state grids and stacks, the sums and extremes of
// the run, the storage files) are put in place together: each is written whole beside its
// target first, and only when every one is complete are they renamed onto their targets, so
// that a failure at any point leaves every earlier file as it was.

#include <functional>
#include <memory>
#include <string>

#include "framework/AtomicFile.h"

class EndOfRunFiles {
public:
    // From now on files written under a keeping Scope are kept back until Commit.
    static void Arm();
    // Removes every file kept back and ends the keeping.
    static void Discard();

    // While a Scope with keep true lives on a thread, that thread's end-of-run writers keep
    // their files back (when armed).
    class Scope {
    public:
        explicit Scope(bool keep);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool keep_;
    };
    static bool Keeping();

    // Takes a file written whole and closed, to be put in place by Commit; report prints the
    // failure to put it in place and throws. False (errno set) when its target cannot take it:
    // a folder.
    static bool Keep(std::unique_ptr<AtomicFile> file, std::function<void()> report);
    // As AtomicFile::WriteText, the file kept back while keeping.
    static AtomicFile::Result WriteText(const std::string& target, const std::string& text,
                                        std::function<void()> report);

    // Puts every file kept back in place, in the order they were kept, and ends the keeping; a
    // file that cannot be renamed calls its report.
    static void Commit();
};
