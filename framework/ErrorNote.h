#pragma once
// The message that goes with an error number thrown where no log stream is at hand (inside a
// cell loop, perhaps on another thread): the thrower notes it on its own thread, and the code
// that catches the number there prints it (ParallelErrors carries it out of a parallel region).

#include <string>
#include <utility>

class ErrorNote {
public:
    static void Set(std::string text) { Slot() = std::move(text); }
    // The noted message, or an empty text; the note is cleared.
    static std::string Take() { return std::exchange(Slot(), std::string()); }

private:
    static std::string& Slot() {
        thread_local std::string note;
        return note;
    }
};
