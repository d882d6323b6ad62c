#include "framework/EndOfRunFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace {

struct KeptFile {
    std::unique_ptr<AtomicFile> file;
    std::function<void()> report;
};

// Writers in the parallel sections of a step keep files at the same time.
std::mutex g_lock;
std::vector<KeptFile> g_files;
bool g_armed = false;
thread_local int t_keeping = 0;

}  // namespace

void EndOfRunFiles::Arm() {
    const std::lock_guard<std::mutex> hold(g_lock);
    g_files.clear();
    g_armed = true;
}

void EndOfRunFiles::Discard() {
    std::vector<KeptFile> files;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_armed = false;
        files.swap(g_files);
    }
    // Each uncommitted file removes its temporary file as it goes.
}

EndOfRunFiles::Scope::Scope(bool keep) : keep_(keep) {
    if (keep_) ++t_keeping;
}

EndOfRunFiles::Scope::~Scope() {
    if (keep_) --t_keeping;
}

bool EndOfRunFiles::Keeping() {
    if (t_keeping == 0) return false;
    const std::lock_guard<std::mutex> hold(g_lock);
    return g_armed;
}

bool EndOfRunFiles::Keep(std::unique_ptr<AtomicFile> file, std::function<void()> report) {
    // A folder in the target's place would refuse the rename at the end: it fails now, as the
    // file's own rename would have.
    struct stat st {};
    if (::lstat(file->Target().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const std::lock_guard<std::mutex> hold(g_lock);
    g_files.push_back(KeptFile{std::move(file), std::move(report)});
    return true;
}

AtomicFile::Result EndOfRunFiles::WriteText(const std::string& target, const std::string& text,
                                            std::function<void()> report) {
    if (!Keeping()) return AtomicFile::WriteText(target, text);
    auto file = std::make_unique<AtomicFile>(target);
    file->StageInPlace();
    if (!file->Open() || !file->Write(text) || !file->Close()) return AtomicFile::Result::kWriteFailed;
    return Keep(std::move(file), std::move(report)) ? AtomicFile::Result::kOk : AtomicFile::Result::kRenameFailed;
}

void EndOfRunFiles::Commit() {
    std::vector<KeptFile> files;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_armed = false;
        files.swap(g_files);
    }
    // Files written in place first: a failure there (a full disk) leaves the rest as they were.
    std::stable_partition(files.begin(), files.end(), [](const KeptFile& f) { return f.file->IsStaged(); });
    for (KeptFile& f : files)
        if (f.file->Commit() != AtomicFile::Result::kOk) f.report();
}
