#pragma once
// The files of an end state tied to one state: beside the storage content file, "<storage>.state"
// lists every file of the end state (but the storage content file and the files beside it, which
// carry a mark of their own) by its size and content mark, and its first line carries the mark
// of the storage content file it was written with. Loaded at start-up, it makes every read of one
// of these files check that the file is still of that state, so that a file of another state
// (restored from a backup, left by a run killed while it put its end state in place) stops the
// start.

#include <iosfwd>
#include <string>

class EndStateMarks {
public:
    // False when the file is missing or carries no mark (a state of an earlier version). One
    // that is there but cannot be read, is not of the storage content file beside it or holds a
    // line that no run writes is error 71 naming it.
    static bool Load(const std::string& marksfile, std::ostream& log);
    // Ends the checks (start-up is over).
    static void Clear();
    // Before the start-up reads path: a file of the loaded state whose content is not the marked
    // one is error 71, naming it and the file of the marks.
    static void Check(const std::string& path, std::ostream& log);
};
