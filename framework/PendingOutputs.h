#pragma once
// Output files that a run creates during its start-up (statistics headers, single-point,
// reservoir and abstraction files, channel tables, the grids written once at start-up, the
// lines added to the log file) appear only when the start-up has passed its checks: until then
// they are temporary files beside their targets (or, for a file written in place, a copy kept
// aside) and text kept in memory, so that a run stopped at start-up leaves every file as it was.

#include <memory>
#include <string>
#include <vector>

class AtomicFile;

class PendingOutputs {
public:
    enum class Result { kOk, kOpenFailed, kWriteFailed };

    // From now on Create keeps its files back.
    static void Arm();
    // Puts every file kept back in place and ends the start-up; false (with errno set and the
    // target in failed) when one could not be renamed.
    static bool Commit(std::string& failed);
    // Removes every file kept back and drops the text kept back.
    static void Discard();
    // Removes every file kept back but puts the reports in place and adds the text kept back to
    // its targets (the log's lines and the tables that tell why a start-up stopped); failures
    // there are ignored.
    static void DiscardFiles();
    static bool IsArmed() { return Armed(); }
    // Whether text is kept back to be added to target.
    static bool Holds(const std::string& target);

    // Writes text as the whole new content of target: at once when not armed, else into a
    // temporary file that Commit puts in place. errno tells the reason of a failure.
    static Result Create(const std::string& target, const std::string& text);
    // As Create, for a report on the set-up (a channel table), which a start-up that stops for
    // a reason other than the check still puts in place.
    static Result CreateReport(const std::string& target, const std::string& text);
    // Adds text to the end of target (created when missing): at once when not armed, else when
    // Commit runs, after every file kept back.
    static Result Append(const std::string& target, const std::string& text);
    // Keeps back a file that its writer has written whole and closed (its temporary file or
    // staged copy); Commit puts it in place.
    static void Keep(std::unique_ptr<AtomicFile> file);

private:
    struct Addition {
        std::string target;
        std::string text;
    };
    static std::vector<std::unique_ptr<AtomicFile>>& Files();
    static std::vector<std::unique_ptr<AtomicFile>>& Reports();
    static Result KeepText(std::vector<std::unique_ptr<AtomicFile>>& list, const std::string& target,
                           const std::string& text);
    static void CommitReports();
    static bool CommitAll(std::vector<std::unique_ptr<AtomicFile>>& list, std::string& failed);
    static std::vector<Addition>& Additions();
    static Result AppendNow(const std::string& target, const std::string& text);
    // Writes text to target at once, opened with mode ("w" or "a").
    static Result WriteNow(const std::string& target, const std::string& text, const char* mode);
    static bool& Armed();
};
