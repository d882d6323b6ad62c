#pragma once
// The files that the end of a run writes (its state grids and stacks, the sums and extremes of
// the run, the storage files) are put in place together: each is written whole beside its
// target first, and only when every one is complete are they put in place as one unit. A commit
// record beside the storage content file ("<storage>.commit") is a journal: it lists every new
// file by its size and content mark (with its temporary name, for a file that is renamed),
// each named relative to the record's own folder, and ends with a line that marks the whole
// record. The temporaries and the record reach the disk (with their folders' entries) before
// the first file is put in place, the folders of the targets after the last; then the record is
// emptied, and kept, so that it can be written again where no new file can be made. A run that
// is killed or fails in between leaves the record, and the next run completes the commit from
// it before it reads anything of the end state.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/AtomicFile.h"

class EndOfRunFiles {
public:
    // From now on files written under a keeping Scope are kept back until Commit; record names
    // the commit record (empty: the files are put in place one after another, without one).
    static void Arm(const std::string& record = "");
    // Removes every file kept back and ends the keeping.
    static void Discard();

    // While a Scope with keep true lives on a thread, that thread's end-of-run writers keep
    // their files back (when armed).
    class Scope {
    public:
        explicit Scope(bool keep);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool keep_;
    };
    static bool Keeping();

    // Takes a file written whole and closed, to be put in place by Commit. False (errno set) when
    // its target cannot take it: a folder.
    static bool Keep(std::unique_ptr<AtomicFile> file);
    // As AtomicFile::WriteText, the file kept back while keeping.
    static AtomicFile::Result WriteText(const std::string& target, const std::string& text);

    // With the next Commit, a file that lists every file of the end state by its size and content
    // mark (relative to its own folder), headed by head (EndStateMarks::Text); the file whose target
    // is tied is left out (head carries its mark).
    static void MarkState(const std::string& marksfile, const std::string& head, const std::string& tied);

    // Puts every file kept back in place and ends the keeping: the record first, then the files
    // written in place, then the renames, then the record is emptied. A new file or a record that
    // cannot be written or synced (its folder too) stops it before anything is put in place: the
    // files are discarded, a record in place is emptied, the failure is reported ("write error
    // <file>" and the reason) and it ends with 18; so does a first copy in place that fails and
    // leaves its target as it was. Every later step is tried; a rename that fails
    // ("error renaming <temporary> to <target>" and the reason), a file that cannot be written in
    // place or synced there ("write error <target>" and the reason) and a failed sync of the
    // targets' folders are reported and end with 18 once all are done; the record then stays for
    // the next run.
    static void Commit(std::ostream& log);

    // For a stop signal handler that would end the process at once: true when it may (no commit
    // runs, and none begins from now on); false while a commit runs, which then finishes first.
    static bool MayStopNow() noexcept;
    // Whether a stop signal came during the last commit and waits for the process to end.
    static bool StopWaits() noexcept;

    enum class Completion { kNone, kWhole, kPutInPlace };
    // At start-up, holding the locks of the record's files: completes the commit that record
    // lists, if any (none: no record, an empty one, or one whose commit had not begun: every file
    // copied in place still holds its content before, and the temporaries go). kWhole when every
    // file of it was in place already, kPutInPlace when files of the state before were replaced
    // now (what has been read of them is then stale); the folders of its targets are synced
    // before the record is emptied. A record of the last landing (absolute paths) is completed
    // when every file it names lies beside it. A record that is not whole (cut, changed) or names
    // a file outside its folder, and a file that can be neither put in place nor found there (its
    // new content is gone, a rename fails), stop with 71 naming them, the record left as it is.
    static Completion Complete(const std::string& record, std::ostream& log);
    // The files that a whole record names (as paths beside it), for their locks; empty for an
    // empty, missing or unreadable record and one that is not whole.
    static std::vector<std::string> RecordedFiles(const std::string& record);

    // For tests only: called with step k before the k-th file is put in place (0 is the first,
    // after the record is written), with the number of files after the last, before the record
    // is emptied, with kRecordStep before the record is written, and with kSyncStep and
    // kFolderSyncStep (and the path) before a file's content or a folder's entries are synced; a
    // result other than 0 makes that rename, the record's writing or that sync fail with that
    // error number.
    static constexpr std::size_t kRecordStep = static_cast<std::size_t>(-1);
    static constexpr std::size_t kSyncStep = static_cast<std::size_t>(-2);
    static constexpr std::size_t kFolderSyncStep = static_cast<std::size_t>(-3);
    static void SetTestHook(std::function<int(std::size_t step, const std::string& target)> hook);
};
