#include "framework/EndOfRunFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "framework/ContentMark.h"
#include "framework/LogLine.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"

namespace {

struct KeptFile {
    std::unique_ptr<AtomicFile> file;
    std::function<void()> report;
};

// Writers in the parallel sections of a step keep files at the same time.
std::mutex g_lock;
std::vector<KeptFile> g_files;
std::string g_record;
bool g_armed = false;
thread_local int t_keeping = 0;

// Between a commit and a stop signal that would end the process at once.
constexpr int kIdle = 0;
constexpr int kCommitting = 1;
constexpr int kCommittingStopWaits = 2;
constexpr int kStopping = 3;
std::atomic<int> g_phase{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler changes the phase");
std::atomic<bool> g_stopwaits{false};

std::function<int(std::size_t, const std::string&)>& Hook() {
    static std::function<int(std::size_t, const std::string&)> hook;
    return hook;
}

int CallHook(std::size_t step, const std::string& target) { return Hook() ? Hook()(step, target) : 0; }

const char* const kRecordHead = "end state commit: each file as \"put <device> <inode>\" with its temporary name and "
                                "target, or \"copy <size> <mark>\" with its target\n";
const char* const kRecordEnd = "end\n";

// One file of a commit record.
struct Entry {
    bool put = true;              // renamed onto its target, else written in place
    unsigned long long a = 0;     // device, or size
    std::string b;                // inode, or content mark
    std::string temporary;
    std::string target;
};

bool Identifies(const struct stat& st, const Entry& e) {
    return static_cast<unsigned long long>(st.st_dev) == e.a && std::to_string(st.st_ino) == e.b;
}

// The entries of a complete record; false when it is incomplete or not one (no commit began).
bool ParseRecord(const std::string& text, std::vector<Entry>& entries) {
    if (!text.starts_with(kRecordHead) || !text.ends_with(std::string("\n") + kRecordEnd)) return false;
    std::istringstream in(text.substr(std::string(kRecordHead).size()));
    std::string line;
    while (std::getline(in, line)) {
        if (line + "\n" == kRecordEnd) return true;
        std::istringstream head(line);
        std::string kind;
        Entry e;
        if (!(head >> kind >> e.a >> e.b) || (kind != "put" && kind != "copy")) return false;
        e.put = kind == "put";
        if (e.put && !std::getline(in, e.temporary)) return false;
        if (!std::getline(in, e.target)) return false;
        entries.push_back(std::move(e));
    }
    return false;
}

// The whole file, binary; false (errno set) when it cannot be read.
bool ReadWhole(const std::string& path, std::string& text) {
    text.clear();
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    char chunk[1 << 16];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
    const bool ok = std::ferror(in) == 0;
    std::fclose(in);
    return ok;
}

// Removes the record; one that cannot go (a folder that takes no new file) is emptied, which
// reads as none.
void RemoveRecord(const std::string& record) {
    if (::unlink(record.c_str()) == 0 || errno == ENOENT) return;
    if (std::FILE* f = std::fopen(record.c_str(), "wb")) std::fclose(f);
}

}  // namespace

void EndOfRunFiles::Arm(const std::string& record) {
    const std::lock_guard<std::mutex> hold(g_lock);
    g_files.clear();
    g_record = record;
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

bool EndOfRunFiles::MayStopNow() noexcept {
    for (;;) {
        int phase = g_phase.load();
        if (phase == kStopping || phase == kCommittingStopWaits) return phase == kStopping;
        const int next = phase == kIdle ? kStopping : kCommittingStopWaits;
        if (g_phase.compare_exchange_weak(phase, next)) return next == kStopping;
    }
}

bool EndOfRunFiles::StopWaits() noexcept { return g_stopwaits.load(); }

void EndOfRunFiles::Commit(std::ostream& log) {
    std::vector<KeptFile> files;
    std::string record;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_armed = false;
        files.swap(g_files);
        record.swap(g_record);
    }
    if (files.empty()) return;
    // A stop signal that ends the process is under way: it ends before anything is put in place.
    for (int idle = kIdle; !g_phase.compare_exchange_strong(idle, kCommitting); idle = kIdle) ::pause();

    // Files written in place first: their content has no second copy once the copy has begun.
    std::stable_partition(files.begin(), files.end(), [](const KeptFile& f) { return f.file->IsStaged(); });
    std::string text = kRecordHead;
    bool recordable = !record.empty();
    for (KeptFile& f : files) {
        const std::string target = AbsolutePath(f.file->Target());
        if (f.file->IsStaged()) {
            std::string content;
            recordable = recordable && f.file->ReadBack(content);
            text += StringPrintf("copy %zu ", content.size()) + ContentMark(content) + "\n" + target + "\n";
        } else {
            const std::string temporary = AbsolutePath(f.file->TemporaryName());
            struct stat st {};
            recordable = recordable && ::stat(temporary.c_str(), &st) == 0 && temporary.find('\n') == std::string::npos;
            text += StringPrintf("put %llu ", static_cast<unsigned long long>(st.st_dev)) + std::to_string(st.st_ino) +
                    "\n" + temporary + "\n" + target + "\n";
        }
        recordable = recordable && target.find('\n') == std::string::npos;
    }
    text += kRecordEnd;
    if (recordable) {
        AtomicFile f(record);
        recordable = f.Open() && f.Write(text) && f.Commit() == AtomicFile::Result::kOk;
        if (!recordable)
            LogLine(log) << "the end state is put in place file by file: the commit record " << record
                         << " cannot be written" << SystemReason(errno) << "\n";
    }
    // From now on the temporary files belong to the record: no exit removes them.
    std::function<void()> failedcopy;
    int copyerror = 0;
    bool failedrename = false;
    for (std::size_t k = 0; k < files.size(); ++k) {
        KeptFile& f = files[k];
        const int injected = CallHook(k, f.file->Target());
        if (f.file->IsStaged()) {
            if (f.file->Commit() != AtomicFile::Result::kOk && !failedcopy) {
                copyerror = errno;
                failedcopy = f.report;
            }
            continue;
        }
        const std::string temporary = recordable ? f.file->ReleaseTemporary() : f.file->TemporaryName();
        int error = injected;
        if (error == 0 && std::rename(temporary.c_str(), f.file->Target().c_str()) != 0) error = errno;
        if (error == 0) {
            if (!recordable) f.file->ReleaseTemporary();
            continue;
        }
        LogLine(log) << "error renaming " << temporary << " to " << f.file->Target() << SystemReason(error) << "\n";
        failedrename = true;
    }
    CallHook(files.size(), "");
    const bool whole = !failedcopy && !failedrename;
    if (recordable && whole) RemoveRecord(record);
    files.clear();  // a temporary file that was not handed over goes
    g_stopwaits.store(g_phase.exchange(kIdle) == kCommittingStopWaits);
    if (failedcopy) {
        errno = copyerror;
        failedcopy();
    }
    if (failedrename) throw 18;
}

EndOfRunFiles::Completion EndOfRunFiles::Complete(const std::string& record, std::ostream& log) {
    std::string text;
    if (!ReadWhole(record, text)) {
        if (errno == ENOENT) return Completion::kNone;
        LogLine(log) << "error reading the end state commit record " << record << SystemReason(errno) << "\n";
        throw 71;
    }
    std::vector<Entry> entries;
    if (!ParseRecord(text, entries)) {
        // Written only in part: the commit had not begun, the end state is the one before.
        RemoveRecord(record);
        return Completion::kNone;
    }
    std::vector<std::string> replaced;
    std::vector<std::string> lost;
    for (const Entry& e : entries) {
        struct stat st {};
        if (e.put) {
            if (::lstat(e.temporary.c_str(), &st) == 0) {
                if (std::rename(e.temporary.c_str(), e.target.c_str()) == 0) {
                    replaced.push_back(e.target);
                } else {
                    lost.push_back(e.target + " (error renaming " + e.temporary + " to " + e.target +
                                   SystemReason(errno) + ")");
                }
            } else if (::stat(e.target.c_str(), &st) != 0 || !Identifies(st, e)) {
                lost.push_back(e.target);
            }
            continue;
        }
        std::string content;
        if (!ReadWhole(e.target, content) || content.size() != e.a || ContentMark(content) != e.b)
            lost.push_back(e.target);
    }
    if (!lost.empty()) {
        std::string list;
        for (const std::string& f : lost) list += "  " + f + "\n";
        LogLine(log) << "the end state of the commit record " << record
                     << " is not whole: these files do not belong to it\n"
                     << list << "(a run ended while it put them in place and their new content is gone; remove "
                     << record << " to start from the files as they are)\n";
        throw 71;
    }
    RemoveRecord(record);
    if (replaced.empty()) return Completion::kWhole;
    std::string list;
    for (const std::string& f : replaced) list += "  " + f + "\n";
    LogLine(log) << "the end state of the commit record " << record
                 << " was not whole (a run ended while it put it in place): these files were of the state "
                    "before and are now replaced by theirs\n"
                 << list << "the start-up begins again\n";
    return Completion::kPutInPlace;
}

void EndOfRunFiles::SetTestHook(std::function<int(std::size_t step, const std::string& target)> hook) {
    Hook() = std::move(hook);
}
