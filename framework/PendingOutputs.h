#pragma once
// Output files that a run creates during its start-up (statistics headers, single-point,
// reservoir and abstraction files) appear only when the start-up has passed its checks: until
// then they are temporary files beside their targets, so that a run stopped at start-up (an
// output named like an input, say) leaves every file as it was.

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
    // Removes every file kept back.
    static void Discard();

    // Writes text as the whole new content of target: at once when not armed, else into a
    // temporary file that Commit puts in place. errno tells the reason of a failure.
    static Result Create(const std::string& target, const std::string& text);

private:
    static std::vector<std::unique_ptr<AtomicFile>>& Files();
    static bool& Armed();
};
