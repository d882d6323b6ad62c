#pragma once
// A child process for end-to-end tests: the built program or a function run in a fork, with
// standard input from a pipe and standard output into a pipe of one page, so that a child
// that writes more than the test reads stops and waits, and a signal sent then reaches it in
// a known place.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class ChildProcess {
public:
    struct Result {
        int exitcode = -1;    // exit status, or -1 when ended by a signal
        int termsignal = 0;   // the signal that ended it, or 0
        std::string output;   // everything written to standard output
    };

    // Runs the program with its arguments (argv[0] first) in dir, with "NAME=value" settings
    // added to its environment.
    static ChildProcess Exec(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                             const std::vector<std::string>& environment = {});
    // Runs body in a forked child in dir; the child ends with body's result, without exit handlers.
    static ChildProcess Fork(const std::function<int()>& body, const std::filesystem::path& dir);
    // For a forked body: replaces the child with the program of argv (argv[0] first); 127 when
    // that failed.
    static int ExecInChild(const std::vector<std::string>& argv);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    void Write(const std::string& text);
    void CloseInput();
    // Reads until text has appeared in the output; false at the end of the output or after the timeout.
    bool ReadUntil(const std::string& text, int timeoutms = 60000);
    void Signal(int signum);
    // Closes the input, reads the rest of the output and waits for the end.
    Result Finish(int timeoutms = 120000);
    const std::string& Output() const { return output_; }
    pid_t Pid() const { return pid_; }

    // The built program.
    static std::string Binary();

private:
    ChildProcess() = default;
    // Reads what is there within timeoutms; false at the end of the output or on timeout.
    bool ReadSome(int timeoutms);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool eof_ = false;
    std::string output_;
};

// Replaces the build date and time in the "file <unit>, compiled at ..." lines by "<build>".
std::string WithoutBuildStamps(const std::string& text);
// Number of occurrences of pattern in text.
std::size_t CountOf(const std::string& text, const std::string& pattern);
