#pragma once
// Writes a file that another program waits for so that it appears complete or not at all:
// the content goes into a uniquely named temporary file in the target's own directory
// (created exclusively, mode 0666 less the umask), which is then renamed onto the target.

#include <cstdio>
#include <string>

class AtomicFile {
public:
    enum class Result { kOk, kWriteFailed, kRenameFailed };

    // Writes text whole to target. The temporary name begins with prefix inside the target's
    // directory; an empty prefix uses "." followed by the target's last path component.
    static Result WriteText(const std::string& target, const std::string& text, const std::string& prefix = "");

    // For writers that produce the file themselves: Open creates the temporary file, File
    // gives its stream, Commit closes it and renames it onto the target. A temporary file that
    // was not committed is removed by the destructor.
    explicit AtomicFile(std::string target, std::string prefix = "");
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool Open();
    std::FILE* File() const { return file_; }
    const std::string& TemporaryName() const { return tempname_; }
    const std::string& Target() const { return target_; }
    // Flushes and closes the temporary file (false on failure, the file is then removed).
    bool Close();
    // Closes the file when still open, then renames it onto the target.
    Result Commit();

private:
    void Discard();

    std::string target_;
    std::string prefix_;
    std::string tempname_;
    std::FILE* file_ = nullptr;
};
