#include "framework/EndOfRunFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "framework/ContentMark.h"
#include "framework/EndStateMarks.h"
#include "framework/LogLine.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"

namespace {

// A file written whole and closed, to be put in place by Commit.
using KeptFile = std::unique_ptr<AtomicFile>;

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

const char* const kRecordHead =
    "end state commit record 2: each file as \"put <size> <mark>\" with its temporary name and target, or \"copy "
    "<size> <mark> [<size before> <mark before>]\" with its target, named from the record's folder\n";
// The record of the last landing named its files by absolute paths, a renamed one by the device
// and inode of its temporary.
const char* const kEarlierRecordHead =
    "end state commit: each file as \"put <device> <inode>\" with its temporary name and target, or \"copy <size> "
    "<mark>\" with its target\n";
const char* const kEarlierRecordEnd = "\nend\n";
const char* const kRecordEnd = "end ";

// One file of a commit record, named from the record's folder.
struct Entry {
    bool put = true;  // renamed onto its target, else written in place
    std::size_t size = 0;
    std::string mark;
    std::string temporary;
    std::string target;
    // Of a file written in place: the content of its target before, where it was one.
    bool before = false;
    std::size_t beforesize = 0;
    std::string beforemark;
    // Of a file renamed in a record of the last landing: its temporary's device and inode.
    bool identified = false;
    std::string device;
    std::string inode;
};

enum class RecordState { kEmpty, kWhole, kNotWhole, kElsewhere, kEarlierElsewhere };

std::string FolderOf(const std::string& path) {
    const std::size_t dir = DirectoryPartLength(path);
    return dir == 0 ? std::string(".") : path.substr(0, dir);
}

// A name of the record (from its folder) as a path beside it.
std::string Beside(const std::string& record, const std::string& name) {
    return record.substr(0, DirectoryPartLength(record)) + name;
}

// The target named from the folder, or empty when it cannot be (a line end in a name).
std::string NamedFrom(const std::string& folder, const std::string& path) {
    const std::string name =
        std::filesystem::path(AbsolutePath(path)).lexically_relative(AbsolutePath(folder)).string();
    return name.find('\n') == std::string::npos ? name : std::string();
}

// An absolute path of a record of the last landing as a name beside the record; empty when it
// lies elsewhere.
std::string NamedBeside(const std::string& record, const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    const std::string name = p.filename().string();
    if (!p.is_absolute() || name.empty() || name == "." || name == "..") return "";
    const std::string folder = AbsolutePath(FolderOf(record));
    std::error_code ec;
    if (p.parent_path().lexically_normal() == fs::path(folder) || fs::equivalent(p.parent_path(), folder, ec))
        return name;
    return "";
}

// The entries of a record of the last landing, named beside it.
RecordState ParseEarlierRecord(const std::string& record, const std::string& text, std::vector<Entry>& entries,
                               std::string& why) {
    if (!text.starts_with(kEarlierRecordHead) || !text.ends_with(kEarlierRecordEnd)) {
        why = "it is cut short or changed: it is of an earlier version, and its head or its end line \"end\" is "
              "missing";
        return RecordState::kNotWhole;
    }
    const std::size_t head = std::strlen(kEarlierRecordHead);
    std::istringstream in(text.substr(head, text.size() + 1 - head - std::strlen(kEarlierRecordEnd)));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, rest;
        Entry e;
        bool read = false;
        if ((words >> kind) && kind == "put") {
            e.identified = true;
            read = (words >> e.device >> e.inode) && std::getline(in, e.temporary);
        } else if (kind == "copy") {
            e.put = false;
            read = static_cast<bool>(words >> e.size >> e.mark);
        }
        if (!read || (words >> rest) || !std::getline(in, e.target)) {
            why = "it is of an earlier version and its lines are not those it writes";
            return RecordState::kNotWhole;
        }
        for (std::string* name : {&e.temporary, &e.target}) {
            if (!e.put && name == &e.temporary) continue;
            const std::string beside = NamedBeside(record, *name);
            if (beside.empty()) {
                why = *name;
                return RecordState::kEarlierElsewhere;
            }
            *name = beside;
        }
        entries.push_back(std::move(e));
    }
    return RecordState::kWhole;
}

// The entries of a whole record; why names what makes it not whole, or the name that lies
// elsewhere.
RecordState ParseRecord(const std::string& record, const std::string& text, std::vector<Entry>& entries,
                        std::string& why) {
    entries.clear();
    if (text.empty()) return RecordState::kEmpty;
    // The last landing's head, whole or changed.
    if (text.starts_with("end state commit:")) return ParseEarlierRecord(record, text, entries, why);
    if (!text.starts_with(kRecordHead)) {
        why = "its first line is not that of a commit record";
        return RecordState::kNotWhole;
    }
    // The last line marks everything before it.
    const std::size_t last = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    const std::string endline = last == std::string::npos ? std::string() : text.substr(last + 1);
    std::istringstream tail(endline);
    std::string word, mark;
    std::size_t count = 0;
    if (!text.ends_with('\n') || !(tail >> word >> count >> mark) || word + " " != kRecordEnd ||
        mark != ContentMark(text.substr(0, last + 1))) {
        why = "it is cut short or changed: its end line is missing or does not fit the lines before";
        return RecordState::kNotWhole;
    }
    std::istringstream in(text.substr(std::strlen(kRecordHead), last + 1 - std::strlen(kRecordHead)));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string kind;
        Entry e;
        if (!(head >> kind >> e.size >> e.mark) || (kind != "put" && kind != "copy")) break;
        e.put = kind == "put";
        e.before = !e.put && (head >> e.beforesize >> e.beforemark);
        if (e.put && !std::getline(in, e.temporary)) break;
        if (!std::getline(in, e.target)) break;
        for (const std::string* name : {&e.temporary, &e.target}) {
            if (name->starts_with('/')) {
                why = *name;
                return RecordState::kElsewhere;
            }
        }
        entries.push_back(std::move(e));
    }
    if (!in.eof() || entries.size() != count) {
        why = "its lines do not fit its end line";
        return RecordState::kNotWhole;
    }
    return RecordState::kWhole;
}

// Whether the file holds the content that size and mark name.
bool Holds(const std::string& path, std::size_t size, const std::string& mark) {
    std::string content;
    return FileContent(path, content) && content.size() == size && ContentMark(content) == mark;
}

// Whether the file holds the new content of the entry: by its content, or for a renamed file of a
// record of the last landing by its device and inode.
bool HoldsNew(const std::string& path, const Entry& e) {
    if (!e.identified) return Holds(path, e.size, e.mark);
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && std::to_string(st.st_dev) == e.device &&
           std::to_string(st.st_ino) == e.inode;
}

// A file's content, or a folder's entries, on the disk; false (errno set) when that fails. A file
// system that cannot sync a folder (EINVAL) keeps its entries in order by itself; a device
// (/dev/null) has nothing to sync.
bool Sync(const std::string& path, bool folder) {
    if (const int injected = CallHook(folder ? EndOfRunFiles::kFolderSyncStep : EndOfRunFiles::kSyncStep, path)) {
        errno = injected;
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0 ||
                    (errno == EINVAL && (folder || (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))));
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool SyncFile(const std::string& path) { return Sync(path, false); }
bool SyncFolder(const std::string& folder) { return Sync(folder, true); }

// The folders of the paths on the disk; false (errno set, folder named) at the first that fails.
bool SyncFolders(const std::vector<std::string>& paths, std::string& failed) {
    std::set<std::string> folders;
    for (const std::string& p : paths) {
        std::string folder = AbsolutePath(FolderOf(p));
        if (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
        folders.insert(std::move(folder));
    }
    for (const std::string& f : folders) {
        if (!SyncFolder(f)) {
            failed = f;
            return false;
        }
    }
    return true;
}

bool EmptyRecord(const std::string& record);
// A record whose commit does not begin: emptied, or removed where it cannot be emptied.
void DropRecord(const std::string& record);

// Writes the record whole and on the disk: through a temporary file and a rename, or in place
// where its folder takes no new file. One that fails is none: emptied where it was written in
// place, and emptied (or removed) when its folder's entry cannot be synced after the rename, as
// the commit does not begin and its temporaries go.
bool WriteRecord(const std::string& record, const std::string& text) {
    AtomicFile f(record);
    if (!f.Open()) return false;
    const bool inplace = f.TemporaryName().empty();
    if (!f.Write(text) || !f.Close() || !SyncFile(inplace ? record : f.TemporaryName())) {
        const int error = errno;
        if (inplace) EmptyRecord(record);
        errno = error;
        return false;
    }
    if (inplace) return true;
    if (f.Commit() != AtomicFile::Result::kOk) return false;
    if (SyncFolder(FolderOf(record))) return true;
    const int error = errno;
    DropRecord(record);
    errno = error;
    return false;
}

// Empties the record once its commit is complete, and keeps it, so that a folder that takes no
// new file still has it for the next commit. One that cannot be emptied stays: the next run
// finds every file of it in place.
bool EmptyRecord(const std::string& record) {
    const int fd = ::open(record.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    ::fsync(fd);
    ::close(fd);
    return true;
}

void DropRecord(const std::string& record) {
    if (!EmptyRecord(record)) ::unlink(record.c_str());
}

struct StateMarks {
    std::string file;
    std::string head;
    std::string tied;
};
StateMarks g_marks;

}  // namespace

void EndOfRunFiles::Arm(const std::string& record) {
    const std::lock_guard<std::mutex> hold(g_lock);
    g_files.clear();
    g_record = record;
    g_marks = StateMarks{};
    g_armed = true;
}

void EndOfRunFiles::Discard() {
    std::vector<KeptFile> files;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_armed = false;
        files.swap(g_files);
        g_marks = StateMarks{};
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

bool EndOfRunFiles::Keep(std::unique_ptr<AtomicFile> file) {
    // A folder in the target's place would refuse the rename at the end: it fails now, as the
    // file's own rename would have.
    struct stat st {};
    if (::lstat(file->Target().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    const std::lock_guard<std::mutex> hold(g_lock);
    g_files.push_back(std::move(file));
    return true;
}

AtomicFile::Result EndOfRunFiles::WriteText(const std::string& target, const std::string& text) {
    if (!Keeping()) return AtomicFile::WriteText(target, text);
    auto file = std::make_unique<AtomicFile>(target);
    file->StageInPlace();
    if (!file->Open() || !file->Write(text) || !file->Close()) return AtomicFile::Result::kWriteFailed;
    return Keep(std::move(file)) ? AtomicFile::Result::kOk : AtomicFile::Result::kRenameFailed;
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

void EndOfRunFiles::MarkState(const std::string& marksfile, const std::string& head, const std::string& tied) {
    const std::lock_guard<std::mutex> hold(g_lock);
    g_marks = StateMarks{marksfile, head, tied};
}

void EndOfRunFiles::Commit(std::ostream& log) {
    std::vector<KeptFile> files;
    std::string record;
    StateMarks marks;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_armed = false;
        files.swap(g_files);
        record.swap(g_record);
        std::swap(marks, g_marks);
    }
    if (files.empty()) return;
    // A stop signal that ends the process is under way: it ends before anything is put in place.
    for (int idle = kIdle; !g_phase.compare_exchange_strong(idle, kCommitting); idle = kIdle) ::pause();
    const auto end = [&] { g_stopwaits.store(g_phase.exchange(kIdle) == kCommittingStopWaits); };
    // Nothing is put in place: the temporary files go, the end state before stays whole. The name
    // may be one of a file that goes.
    const auto refuse = [&](std::string file, int error) {
        files.clear();
        end();
        LogLine(log) << "the end state is not put in place, the one before stays whole: write error " << file
                     << SystemReason(error) << " ! (18)\n";
        throw 18;
    };

    // Each file by its size and content mark, and the file that lists them for the next run.
    const bool recorded = !record.empty();
    std::vector<std::pair<std::size_t, std::string>> content(files.size());
    for (std::size_t k = 0; k < files.size() && (recorded || !marks.file.empty()); ++k) {
        std::string bytes;
        if (!files[k]->ReadBack(bytes)) refuse(files[k]->Target(), errno);
        content[k] = {bytes.size(), ContentMark(bytes)};
    }
    if (!marks.file.empty()) {
        const std::string folder = FolderOf(marks.file);
        // By name: the parallel sections keep their files in any order.
        std::map<std::string, EndStateMarks::Listed> listed;
        for (std::size_t k = 0; k < files.size(); ++k) {
            const std::string& target = files[k]->Target();
            if (target == marks.tied) continue;
            const std::string name = NamedFrom(folder, target);
            if (name.empty()) refuse(target, EINVAL);
            listed[name] = EndStateMarks::Listed{content[k].first, content[k].second};
        }
        const std::string text = EndStateMarks::Text(marks.head, listed);
        auto file = std::make_unique<AtomicFile>(marks.file);
        file->StageInPlace();
        if (!file->Open() || !file->Write(text) || !file->Close()) refuse(marks.file, errno);
        content.emplace_back(text.size(), ContentMark(text));
        files.push_back(std::move(file));
    }
    // Files written in place first: their content has no second copy once the copy has begun.
    std::vector<std::size_t> order(files.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_partition(order.begin(), order.end(), [&](std::size_t k) { return files[k]->IsStaged(); });
    // The content before of each file written in place that is a regular file.
    std::vector<std::optional<std::pair<std::size_t, std::string>>> before(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::string bytes;
        struct stat st {};
        if (files[k]->IsStaged() && ::stat(files[k]->Target().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            FileContent(files[k]->Target(), bytes))
            before[k].emplace(bytes.size(), ContentMark(bytes));
    }

    if (recorded) {
        // The new files, then the record, on the disk before the first file is put in place.
        std::vector<std::string> temporaries;
        for (const KeptFile& f : files) {
            if (f->IsStaged()) continue;
            if (!SyncFile(f->TemporaryName())) refuse(f->TemporaryName(), errno);
            temporaries.push_back(f->TemporaryName());
        }
        std::string failed;
        if (!SyncFolders(temporaries, failed)) refuse(failed, errno);
        const std::string folder = FolderOf(record);
        std::string text = kRecordHead;
        for (const std::size_t k : order) {
            const KeptFile& f = files[k];
            const std::string target = NamedFrom(folder, f->Target());
            if (target.empty()) refuse(f->Target(), EINVAL);
            if (f->IsStaged()) {
                // With the content before, so that the next run sees that the copy had not begun.
                text += StringPrintf("copy %zu ", content[k].first) + content[k].second +
                        (before[k] ? StringPrintf(" %zu ", before[k]->first) + before[k]->second : std::string()) +
                        "\n" + target + "\n";
                continue;
            }
            const std::string temporary = NamedFrom(folder, f->TemporaryName());
            if (temporary.empty()) refuse(f->TemporaryName(), EINVAL);
            text += StringPrintf("put %zu ", content[k].first) + content[k].second + "\n" + temporary + "\n" + target +
                    "\n";
        }
        text += kRecordEnd + std::to_string(files.size()) + " " + ContentMark(text) + "\n";
        const int injected = CallHook(kRecordStep, record);
        errno = injected;
        if (injected != 0 || !WriteRecord(record, text)) refuse(record, errno);
    }

    // From now on the temporary files belong to the record: no exit removes them.
    std::string failedcopy;
    int copyerror = 0;
    bool failedrename = false;
    std::vector<std::string> targets;
    for (std::size_t step = 0; step < order.size(); ++step) {
        KeptFile& f = files[order[step]];
        const int injected = CallHook(step, f->Target());
        targets.push_back(f->Target());
        if (f->IsStaged()) {
            if (f->Commit() == AtomicFile::Result::kOk && SyncFile(f->Target())) continue;
            const int error = errno;
            // The first copy failed and left its target as it was (or it is no regular file, as
            // /dev/full): nothing is put in place yet, so the commit ends before it began.
            const std::string& target = f->Target();
            struct stat st {};
            const auto& was = before[order[step]];
            if (step == 0 && (was ? Holds(target, was->first, was->second)
                                  : ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
                if (recorded) DropRecord(record);
                refuse(target, error);
            }
            if (failedcopy.empty()) {
                copyerror = error;
                failedcopy = target;
            }
            continue;
        }
        const std::string temporary = recorded ? f->ReleaseTemporary() : f->TemporaryName();
        int error = injected;
        if (error == 0 && std::rename(temporary.c_str(), f->Target().c_str()) != 0) error = errno;
        if (error == 0) {
            if (!recorded) f->ReleaseTemporary();
            continue;
        }
        LogLine(log) << "error renaming " << temporary << " to " << f->Target() << SystemReason(error) << "\n";
        failedrename = true;
    }
    // The renames on the disk before the record goes.
    std::string failed;
    const bool synced = SyncFolders(targets, failed);
    const int syncerror = errno;
    CallHook(files.size(), "");
    const bool placed = failedcopy.empty() && !failedrename;
    if (recorded && placed && synced) EmptyRecord(record);
    files.clear();  // a temporary file that was not handed over goes
    end();
    if (!failedcopy.empty())
        LogLine(log) << "write error " << failedcopy << SystemReason(copyerror) << " ! (18)\n";
    if (!synced)
        LogLine(log) << (placed && recorded ? "the end state is put in place, its record stays for the next run: " : "")
                     << "write error " << failed << SystemReason(syncerror) << " ! (18)\n";
    if (!placed || !synced) throw 18;
}

std::vector<std::string> EndOfRunFiles::RecordedFiles(const std::string& record) {
    std::string text;
    std::vector<Entry> entries;
    std::string why;
    std::vector<std::string> out;
    if (!FileContent(record, text) || ParseRecord(record, text, entries, why) != RecordState::kWhole) return out;
    for (const Entry& e : entries) out.push_back(Beside(record, e.target));
    return out;
}

EndOfRunFiles::Completion EndOfRunFiles::Complete(const std::string& record, std::ostream& log) {
    std::string text;
    if (!FileContent(record, text)) {
        if (errno == ENOENT) return Completion::kNone;
        LogLine(log) << "error reading the end state commit record " << record << SystemReason(errno) << "\n";
        throw 71;
    }
    std::vector<Entry> entries;
    std::string why;
    switch (ParseRecord(record, text, entries, why)) {
        case RecordState::kEmpty:
            return Completion::kNone;
        case RecordState::kWhole:
            break;
        case RecordState::kNotWhole:
            LogLine(log) << "the end state commit record " << record << " is not whole: " << why
                         << "\n(a run may have ended while it put its end state in place, and which files are of "
                            "which state is not known; remove "
                         << record << " to start from the files as they are)\n";
            throw 71;
        case RecordState::kElsewhere:
            LogLine(log) << "the end state commit record " << record << " names a file outside its folder: " << why
                         << "\n(the files of another folder are not completed from here; remove " << record
                         << " to start from the files as they are)\n";
            throw 71;
        case RecordState::kEarlierElsewhere:
            LogLine(log) << "the end state commit record " << record
                         << " of an earlier version names a file outside its folder: " << why
                         << "\n(a run of that version ended while it put its end state in place, so the files here "
                            "may be of two states; complete it with that version in the folder where it ran, or "
                            "restore the end state from a copy)\n";
            throw 71;
    }
    // A run that ended before it copied any file in place: every such file still holds its
    // content before (its new content is gone), no temporary has been renamed yet. The commit
    // had not begun, and its temporaries go.
    const auto untouched = [&] {
        bool pending = false;
        bool copies = false;
        for (const Entry& e : entries) {
            const std::string target = Beside(record, e.target);
            if (e.put) {
                struct stat st {};
                if (::lstat(Beside(record, e.temporary).c_str(), &st) != 0) return false;
                continue;
            }
            copies = true;
            if (!e.before || !Holds(target, e.beforesize, e.beforemark)) return false;
            pending = pending || e.size != e.beforesize || e.mark != e.beforemark;
        }
        return copies && pending;
    };
    if (untouched()) {
        for (const Entry& e : entries)
            if (e.put) ::unlink(Beside(record, e.temporary).c_str());
        EmptyRecord(record);
        LogLine(log) << "the end state of the commit record " << record
                     << " was not put in place (a run ended before it copied the first of its files): the end "
                        "state before is whole and read\n";
        return Completion::kNone;
    }
    std::vector<std::string> replaced;
    std::vector<std::string> lost;
    std::vector<std::string> renamed;
    for (const Entry& e : entries) {
        const std::string target = Beside(record, e.target);
        if (e.put) {
            renamed.push_back(target);
            const std::string temporary = Beside(record, e.temporary);
            struct stat st {};
            if (::lstat(temporary.c_str(), &st) == 0) {
                if (!HoldsNew(temporary, e)) {
                    lost.push_back(target + " (its new content " + temporary + " is cut or changed)");
                } else if (std::rename(temporary.c_str(), target.c_str()) == 0) {
                    replaced.push_back(target);
                } else {
                    lost.push_back(target + " (error renaming " + temporary + " to " + target + SystemReason(errno) +
                                   ")");
                }
                continue;
            }
        }
        if (!HoldsNew(target, e)) lost.push_back(target);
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
    // Renamed now or by the run that ended, and copied in place: on the disk before the record goes.
    std::string failed;
    bool synced = SyncFolders(renamed, failed);
    for (std::size_t k = 0; synced && k < entries.size(); ++k) {
        if (entries[k].put) continue;
        failed = Beside(record, entries[k].target);
        synced = SyncFile(failed);
    }
    if (!synced) {
        LogLine(log) << "error completing the end state of the commit record " << record << ": " << failed
                     << SystemReason(errno) << "\n";
        throw 71;
    }
    EmptyRecord(record);
    if (replaced.empty()) return Completion::kWhole;
    std::string list;
    for (const std::string& f : replaced) list += "  " + f + "\n";
    LogLine(log) << "the end state of the commit record " << record
                 << " was not whole (a run ended while it put it in place): these files were of the state "
                    "before and are now replaced by theirs\n"
                 << list;
    return Completion::kPutInPlace;
}

void EndOfRunFiles::SetTestHook(std::function<int(std::size_t step, const std::string& target)> hook) {
    Hook() = std::move(hook);
}
