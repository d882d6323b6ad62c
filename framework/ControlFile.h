#pragma once
// A control file opened for reading, with the token, line and scanf-style conversions
// that the section and value readers need. The whole file is held in memory, so a
// rewind costs nothing; tokens and lines are read whole.

#include <cstddef>
#include <string>

class ControlFile {
public:
    // False when the file cannot be opened or read, or holds a line longer than the bound of
    // LineReader; Reason() then says why, as a message puts it behind the file name.
    bool Open(const std::string& path);
    const std::string& Reason() const { return reason_; }
    // Reads from the given text instead of a file (one line of a control file, for example).
    void OpenText(const std::string& text);
    // The text that this process wrote to path (the compiled control file): Open of that path
    // reads it from memory, so that another run rewriting the file meanwhile changes nothing.
    static void HoldText(const std::string& path, const std::string& text);
    bool Close();
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }

    void Rewind();
    // True once a read has tried to go beyond the last character (the end-of-file flag).
    bool AtEnd() const { return eof_; }
    std::size_t Tell() const { return pos_; }
    void Seek(std::size_t pos);
    // The number of the line (1 = the first) of the last character read, for messages.
    long LineNumber() const;

    // Next whitespace-separated token; false when none is left.
    bool ReadToken(std::string& token);
    // The rest of the current line including its newline; false when nothing is left.
    bool ReadRestOfLine(std::string& line);
    // A whole line including its newline; false at the end of the file.
    bool ReadLine(std::string& line) { return ReadRestOfLine(line); }

    // scanf-style conversions: 1 converted, 0 no match (nothing consumed), -1 end of file.
    // Values that are not finite or outside the target's range do not match.
    // base 0 reads as "%i" does: a leading 0 is octal, 0x hexadecimal.
    int ScanInteger(long long& value, int base = 10);
    int ScanReal(double& value);
    int ScanString(std::string& value);

private:
    bool SkipSpace();  // false at end of file (sets the end-of-file flag)

    std::string path_;
    std::string reason_;
    std::string data_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool open_ = false;
};
