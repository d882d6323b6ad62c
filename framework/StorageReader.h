#pragma once
// The text of a storage content file, read whole and scanned number by number as the C
// scanner reads it ("%d", "%f", "%lf" skip white space, line ends included; the rest of a
// line is read over whatever its length). Numbers are read in the C locale. A number that
// cannot be read fails, and so does every read after it, so that a file that falls out of
// step is caught by the next check.

#include <cstddef>
#include <iosfwd>
#include <string>

#include "framework/ModelDate.h"

class StorageReader {
public:
    // Reads the file; false when it cannot be opened or read, is a folder or holds a line
    // longer than the bound of LineReader. Reason() then says why, behind the file name.
    bool Open(const std::string& path);
    const std::string& Reason() const { return reason_; }
    // Opens a state file that a continued run reads beside its storage: false when the file does
    // not exist (the caller names what then starts from its defaults); one that is there but
    // cannot be read is error 71, "error reading <what> <path>" and the reason. A file of the
    // state: with a list of the end state loaded, one that it does not name, or names with
    // another content, or names and is missing, is error 71 (EndStateMarks::Check).
    bool OpenState(const std::string& path, std::ostream& log, const std::string& what);
    // Opens a file that a continued run reads beside its storage content file, named as that
    // file and a suffix ("<storage>.routing"), and reads past its first line. False when it is
    // missing or carries no mark of its state (a file of an earlier version): the caller names
    // it as missing. One that is there but cannot be read, or whose mark is not that of the
    // storage content file beside it, is error 71 naming both files; so is one that is empty or
    // cut (every run ends it with a line end), or whose mark names a date that no run writes.
    bool OpenBeside(const std::string& path, std::ostream& log, const std::string& what);
    // The last step of the state that the mark of the file opened by OpenBeside names.
    const Date& StateDate() const { return statedate_; }
    // The mark that such a file carries at the end of its first line: the last step of its state
    // and the content mark of the storage content file it was written with.
    static std::string BesideMark(const std::string& storagecontent, const std::string& laststep);
    // Moves behind the first line (or the last one) that contains text; false when none does.
    bool SkipPastLineWith(const std::string& text, bool last = false);
    bool ReadInt(int& value);
    bool ReadFloat(float& value);
    bool ReadDouble(double& value);
    // Reads over the rest of the current line and its line end.
    void SkipLine();
    // The text of the next number as it stands in the file (behind white space), not consumed;
    // after a failed read, the text that failed.
    std::string PeekToken() const;
    // The text of the last number read as it stands in the file, up to the next white space
    // ("1.5" where "1" was read as a whole number).
    std::string TokenAsItStands() const;
    bool Failed() const { return failed_; }
    // The line (from 1) and the text of the last number read.
    int Line() const;
    std::string Token() const { return text_.substr(token_, pos_ - token_); }
    // True when nothing but white space stands between the last number read and the line end.
    bool AtLineEnd() const;

private:
    void SkipSpace();
    template <class T>
    bool ReadNumber(T& value);

    std::string text_;
    std::string reason_;
    Date statedate_;
    std::size_t pos_ = 0;
    std::size_t token_ = 0;
    bool failed_ = false;
};
