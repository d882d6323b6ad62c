#pragma once
// Writes a file so that it appears complete or not at all, and a failure or a kill part-way leaves
// the previous file whole: the content goes into a uniquely named temporary file in the target's
// own directory (created exclusively, mode 0666 less the umask), which is then renamed onto the
// target. A target that exists and is neither a regular file nor a folder (a device, a named
// pipe, a symbolic link) is written in place instead, so that it is never replaced; so is a
// file in a folder that takes no new file.

#include <cstdio>
#include <string>
#include <vector>

class AtomicFile {
public:
    enum class Result { kOk, kWriteFailed, kRenameFailed };

    // Writes text whole to target. The temporary name begins with prefix inside the target's
    // directory; an empty prefix uses "." followed by the target's last path component.
    static Result WriteText(const std::string& target, const std::string& text, const std::string& prefix = "");

    // For writers that produce the file themselves: Open creates the temporary file, File
    // gives its stream, Commit closes it and renames it onto the target. A temporary file that
    // was not committed is removed by the destructor.
    // Adds text to target through shared, a file that several writers fill one after another
    // before one commit (opened for target first when needed, keep as for Open); without
    // shared, through a file of its own that is put in place at once. False when the file
    // could not be created; written tells whether the text went in whole (and was put in place).
    static bool AddText(AtomicFile* shared, const std::string& target, const std::string& text, bool keep,
                        bool& written);

    explicit AtomicFile(std::string target = "", std::string prefix = "");
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // With keep, the new file starts with the target's present content, as appending to the
    // target would. A buffer size above 0 gives the stream a buffer of that size.
    bool Open(bool keep = false, std::size_t buffersize = 0);
    // For a file that several writers fill one after another before one commit: opens it for
    // target unless it is open for target already.
    bool OpenFor(const std::string& target, bool keep);
    bool IsOpen() const { return file_ != nullptr; }
    // A file that would be written in place (its folder takes no new file, or its target is no
    // regular file) is written into an anonymous file first and copied onto the target by
    // Commit, so that nothing of it is cut before. Call before Open.
    void StageInPlace() { stage_ = true; }
    bool IsStaged() const { return staging_; }
    // Appends text; false when it could not be written whole.
    bool Write(const std::string& text);
    std::FILE* File() const { return file_; }
    const std::string& TemporaryName() const { return tempname_; }
    const std::string& Target() const { return target_; }
    // Flushes and closes the temporary file (false on failure, the file is then removed).
    bool Close();
    // Closes the file when still open, then renames it onto the target.
    Result Commit();
    // The content of the closed file (its temporary file or staged copy); false when unreadable.
    bool ReadBack(std::string& text) const;
    // Hands over the closed temporary file: from now on neither this object nor an exit removes
    // it, and its name is returned (empty for a file written in place).
    std::string ReleaseTemporary();

private:
    void Discard();
    bool OpenInPlace(bool keep, bool staged = false);
    // A new temporary file beside the target, with the given mode bits (below 0: the default).
    bool OpenTemporary(int mode);
    bool CopyTarget();
    bool CopyStaged();

    std::string target_;
    std::string prefix_;
    std::string tempname_;
    std::FILE* file_ = nullptr;
    bool inplace_ = false;      // the target itself is open
    bool stage_ = false;        // a file written in place is staged in an anonymous file
    bool staging_ = false;      // the file is staged
    bool keep_ = false;         // the staged text is added to the target
    std::FILE* staged_ = nullptr;  // the anonymous file once closed, until Commit
    std::vector<char> buffer_;  // stream buffer; alive until the stream is closed
};
