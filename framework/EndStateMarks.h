#pragma once
// The files of an end state tied to one state: beside the storage content file, "<storage>.state"
// lists every file of the end state but the storage content file by its size and content mark,
// its first line carries the mark of the storage content file it was written with and its last
// line ("end <number of files> <mark>") marks every line before it. Loaded at start-up, it makes
// every read of one of these files check that the file is still of that state, and every read of
// a file of the state check that the list names it, so that a file of another state (restored
// from a backup, left by a run killed while it put its end state in place) stops the start.

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>

class EndStateMarks {
public:
    struct Listed {
        std::size_t size = 0;
        std::string mark;
    };
    // The text of the list: head (the mark of the storage content file), one line per file by
    // its name from the list's folder, in name order, and the end line.
    static std::string Text(const std::string& head, const std::map<std::string, Listed>& files);

    // False when the file is missing (a state of the last landing, or one whose list was removed).
    // One that is there but cannot be read, is not of the storage content file beside it or is
    // not whole as a run writes it (its end line missing or not fitting the lines before, a line
    // out of the form a run writes) is error 71 naming it, its line and what is wrong.
    static bool Load(const std::string& marksfile, std::ostream& log);
    // Ends the checks (start-up is over).
    static void Clear();
    // Before the start-up reads path: a file of the loaded list whose content is not the listed
    // one, or which is missing, is error 71, naming it and the list. So is a file that the start-up
    // reads as a file of the state (under a StateRead) and that the list does not name; a missing
    // one is left to its reader.
    static void Check(const std::string& path, std::ostream& log);

    // While one lives on a thread, the files that thread reads are files of the state.
    class StateRead {
    public:
        StateRead();
        ~StateRead();
        StateRead(const StateRead&) = delete;
        StateRead& operator=(const StateRead&) = delete;
    };
};
