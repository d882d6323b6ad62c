/*
 * Carries a file's new content from opening to its final place. Open looks at what the target is
 * and picks one of three routes: a temporary file to be renamed, the target itself, or an
 * anonymous staging file. Writers fill file_, Close flushes it, and Commit renames the temporary
 * file or copies the staged one. Discard is the shared way back, run by Open, the destructor and
 * failed steps, so tempname_, inplace_, file_ and staged_ together tell what is still pending.
 */
#include "framework/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "framework/StringHelpers.h"
#include "framework/TemporaryFiles.h"

namespace {
// Shared by the objects of the process, and atomic so that two threads never draw the same number
// for a name.
std::atomic<unsigned long> g_counter{0};
}

AtomicFile::AtomicFile(std::string target, std::string prefix)
    : target_(std::move(target)), prefix_(std::move(prefix)) {}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Open(bool keep, std::size_t buffersize) {
    // Closing an earlier stream first also matters for buffer_, which that stream may still use
    // and which is resized below.
    Discard();
    struct stat st {};
    // lstat does not follow a link, so a symbolic link to a regular file counts as not regular and
    // is written through rather than replaced.
    const bool exists = ::lstat(target_.c_str(), &st) == 0;
    const bool regular = exists && S_ISREG(st.st_mode);
    if (exists && !regular && !S_ISDIR(st.st_mode)) {
        if (!OpenInPlace(keep, stage_)) return false;
    } else {
        // A file that may not be written is not replaced either; a replacement keeps its mode.
        if (regular && ::access(target_.c_str(), W_OK) != 0) return false;
        // The mode passed on is that of the file to be replaced, or -1 for a missing target. A
        // folder also gets a temporary file, and the rename onto it then fails in Commit.
        if (!OpenTemporary(regular ? static_cast<int>(st.st_mode & 07777) : -1)) {
            // A folder that takes no new file: a file that is there is written in place.
            if (!regular || errno != EACCES || !OpenInPlace(keep, stage_)) return false;
        }
    }
    // setvbuf must come before any other operation on the stream, hence before CopyTarget writes
    // to it.
    if (buffersize > 0) {
        buffer_.resize(buffersize);
        std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    }
    // In place, keep is met by append mode instead, either here or when the staged text is copied.
    if (keep && !inplace_ && !CopyTarget()) {
        Discard();
        return false;
    }
    return true;
}

bool AtomicFile::OpenInPlace(bool keep, bool staged) {
    keep_ = keep;
    file_ = staged ? std::tmpfile() : std::fopen(target_.c_str(), keep ? "ab" : "wb");
    // Both flags follow from the opening having worked, so a failed one leaves nothing for Commit
    // to act on.
    staging_ = staged && file_ != nullptr;
    inplace_ = file_ != nullptr;
    return inplace_;
}

bool AtomicFile::OpenTemporary(int mode) {
    const std::size_t dir = DirectoryPartLength(target_);
    // For out/a.txt with dir 4 and no prefix the stem is .a.txt, so process 1234 with counter 0
    // tries out/.a.txt.1234.0.
    const std::string stem = prefix_.empty() ? std::string(".").append(target_, dir) : prefix_;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long n = g_counter.fetch_add(1);
        std::string name = target_.substr(0, dir) + stem + StringPrintf(".%ld.%lu", static_cast<long>(getpid()), n);
        // Noted before it exists, so that a stop signal right after its creation removes it too.
        TemporaryFiles::Note(name);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Forget may change errno, and Open decides by EACCES whether to fall back to writing
            // in place.
            const int error = errno;
            TemporaryFiles::Forget(name);
            errno = error;
            // O_EXCL refuses a name that is already there, perhaps left by an earlier process with
            // the same id; the next counter value gives another.
            if (error == EEXIST) continue;
            return false;
        }
        // open applies the umask to its mode, fchmod does not, so the replaced file's bits arrive
        // unchanged.
        if (mode >= 0) ::fchmod(fd, static_cast<mode_t>(mode));
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            ::close(fd);
            ::unlink(name.c_str());
            TemporaryFiles::Forget(name);
            return false;
        }
        tempname_ = std::move(name);
        return true;
    }
    return false;
}

bool AtomicFile::OpenFor(const std::string& target, bool keep) {
    // When the file is already open for this target, keep has no effect; for another target, Open
    // discards whatever was not committed.
    if (IsOpen() && target == target_) return true;
    target_ = target;
    return Open(keep);
}

bool AtomicFile::Write(const std::string& text) {
    return file_ != nullptr && std::fwrite(text.data(), 1, text.size(), file_) == text.size();
}

bool AtomicFile::CopyTarget() {
    std::FILE* in = std::fopen(target_.c_str(), "rb");
    // A missing target has nothing to keep and counts as success; other failures must stop Open,
    // or the old content would be lost at the rename.
    if (in == nullptr) return errno == ENOENT;
    char chunk[1 << 16];
    bool ok = true;
    for (std::size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        ok = std::fwrite(chunk, 1, n, file_) == n;
    ok = ok && std::ferror(in) == 0;
    std::fclose(in);
    return ok;
}

bool AtomicFile::Close() {
    // A second call after a successful one still returns true, which lets Commit follow an
    // explicit Close.
    if (file_ == nullptr) return inplace_ || !tempname_.empty();
    const bool flushed = std::fflush(file_) == 0 && std::ferror(file_) == 0;
    if (staging_) {
        // The anonymous file stays open: closing would remove it.
        staged_ = file_;
        file_ = nullptr;
        if (!flushed) Discard();
        return flushed;
    }
    // The stream is closed even if the flush failed, and a failure of either removes the temporary
    // file.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) {
        Discard();
        return false;
    }
    return true;
}

AtomicFile::Result AtomicFile::Commit() {
    // Fails when nothing was opened, or when it was already committed or released.
    if ((tempname_.empty() && !inplace_) || !Close()) return Result::kWriteFailed;
    if (inplace_) {
        // Cleared before the copy, so a second Commit fails instead of writing the target again.
        inplace_ = false;
        staging_ = false;
        return staged_ == nullptr || CopyStaged() ? Result::kOk : Result::kWriteFailed;
    }
    if (std::rename(tempname_.c_str(), target_.c_str()) != 0) {
        Discard();
        return Result::kRenameFailed;
    }
    TemporaryFiles::Forget(tempname_);
    tempname_.clear();
    return Result::kOk;
}

bool AtomicFile::ReadBack(std::string& text) const {
    text.clear();
    std::FILE* in = staged_ != nullptr ? staged_ : std::fopen(tempname_.c_str(), "rb");
    if (in == nullptr) return false;
    // The staged stream stands at its end after writing, and it stays open because Commit still
    // has to read it.
    if (in == staged_) std::rewind(in);
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
    const bool ok = std::ferror(in) == 0;
    if (in != staged_) std::fclose(in);
    return ok;
}

std::string AtomicFile::ReleaseTemporary() {
    std::string name;
    // The swap empties tempname_, so Discard finds nothing to unlink.
    name.swap(tempname_);
    if (!name.empty()) TemporaryFiles::Forget(name);
    return name;
}

bool AtomicFile::CopyStaged() {
    std::FILE* in = staged_;
    // From here the local pointer owns the stream, which is closed below on success and failure
    // alike.
    staged_ = nullptr;
    std::rewind(in);
    std::FILE* out = std::fopen(target_.c_str(), keep_ ? "ab" : "wb");
    bool ok = out != nullptr;
    char chunk[1 << 16];
    for (std::size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
        ok = std::fwrite(chunk, 1, n, out) == n;
    ok = ok && std::ferror(in) == 0;
    // fclose writes out the last buffered bytes, so a full disk may show only here.
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    // Closing the anonymous file could overwrite the error number of the failed copy.
    const int error = errno;
    std::fclose(in);
    errno = error;
    return ok;
}

void AtomicFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (staged_ != nullptr) {
        std::fclose(staged_);
        staged_ = nullptr;
    }
    inplace_ = false;
    staging_ = false;
    if (!tempname_.empty()) {
        ::unlink(tempname_.c_str());
        TemporaryFiles::Forget(tempname_);
        tempname_.clear();
    }
}

AtomicFile::Result AtomicFile::WriteText(const std::string& target, const std::string& text,
                                         const std::string& prefix) {
    AtomicFile f(target, prefix);
    if (!f.Open()) return Result::kWriteFailed;
    // An early return leaves the temporary file to the destructor, which removes it.
    if (!f.Write(text)) return Result::kWriteFailed;
    return f.Commit();
}

bool AtomicFile::AddText(AtomicFile* shared, const std::string& target, const std::string& text, bool keep,
                         bool& written) {
    AtomicFile own(target);
    AtomicFile& f = shared != nullptr ? *shared : own;
    written = false;
    if (!f.OpenFor(target, keep)) return false;
    // For a shared file written means only flushed to the stream's file; placing it is left to the
    // owner's Commit.
    written = f.Write(text) && std::fflush(f.File()) == 0;
    if (shared == nullptr && written) written = own.Commit() == Result::kOk;
    return true;
}
