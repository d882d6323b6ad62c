/*
 * Starts a child on two pipes and lets the test drive it by writing to its input, waiting for text
 * in its output and sending signals. All reading goes through ReadSome, which appends to one
 * buffer that ReadUntil searches and Finish returns. An object owns one process and the parent's
 * two pipe ends until Finish reaps the child or the destructor kills it.
 */
#include "app/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <stdexcept>

namespace {

// The flag closes these descriptors at exec, while the copies made by dup2 stay open. Otherwise a
// program started later would hold the input of an earlier one open, and that one would not see
// its end.
void Pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

// In the child: the two pipe ends become standard input and output, the working directory dir.
void Redirect(int in, int out, const std::filesystem::path& dir) {
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
}

}  // namespace

std::string ChildProcess::Binary() { return QK_BINARY; }

int ChildProcess::ExecInChild(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    // Reached only when execv failed, since on success it does not return.
    return 127;
}

ChildProcess ChildProcess::Exec(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                                const std::vector<std::string>& environment) {
    int in[2];
    int out[2];
    Pipe(in);
    Pipe(out);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The directory changes before execv, so a relative argv[0] is looked up from dir. The
        // settings that follow alter only the child's environment.
        Redirect(in[0], out[1], dir);
        for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent has closed its copies of the child's ends by now. With out[1] still open here,
    // reading would not report the end of the output.
    ChildProcess c;
    c.pid_ = pid;
    c.in_ = in[1];
    c.out_ = out[0];
    return c;
}

ChildProcess ChildProcess::Fork(const std::function<int()>& body, const std::filesystem::path& dir) {
    int in[2];
    int out[2];
    Pipe(in);
    Pipe(out);
    ::fcntl(out[1], F_SETPIPE_SZ, 4096);
    // Text still buffered here would be copied by the fork and appear in the child's output at its
    // own flush.
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        Redirect(in[0], out[1], dir);
        int result = 0;
        try {
            result = body();
        } catch (...) {
            // The exception must not leave the child's branch, or the copied test program would
            // run on in the child.
            result = 126;
        }
        // _exit flushes no streams, so this has to be done by hand.
        std::cout.flush();
        ::_exit(result);
    }
    ::close(in[0]);
    ::close(out[1]);
    ChildProcess c;
    c.pid_ = pid;
    c.in_ = in[1];
    c.out_ = out[0];
    return c;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(o.pid_), in_(o.in_), out_(o.out_), eof_(o.eof_), output_(std::move(o.output_)) {
    // The emptied source then closes and kills nothing in its destructor.
    o.pid_ = -1;
    o.in_ = -1;
    o.out_ = -1;
}

ChildProcess::~ChildProcess() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    // The test for a positive number matters: kill with -1 would address every process the user
    // may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A pipe may take only a part: if 6 of 10 bytes went through, the next round sends the
        // last 4.
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

bool ChildProcess::ReadSome(int timeoutms) {
    if (eof_) return false;
    pollfd p{out_, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutms);
    // A timeout leaves eof_ unset, so callers can tell a silent child from one whose output has
    // ended.
    if (r <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::ReadUntil(const std::string& text, int timeoutms) {
    // The deadline is fixed once, so output arriving in small pieces doesn't extend the wait. Text
    // read by an earlier call counts as found.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    while (output_.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !ReadSome(static_cast<int>(left))) return output_.find(text) != std::string::npos;
    }
    return true;
}

void ChildProcess::Signal(int signum) { ::kill(pid_, signum); }

ChildProcess::Result ChildProcess::Finish(int timeoutms) {
    CloseInput();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    while (!eof_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !ReadSome(static_cast<int>(left))) break;
    }
    Result r;
    // Without the kill, waitpid could block on a child still running at the timeout; the result
    // then normally carries SIGKILL.
    if (!eof_) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Once reaped, the number may be given to another process, which the destructor must not kill.
    pid_ = -1;
    if (WIFEXITED(status)) r.exitcode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.termsignal = WTERMSIG(status);
    r.output = output_;
    return r;
}

std::string WithoutBuildStamps(const std::string& text) {
    static const std::regex stamp("file (\\w+), compiled at [^\n]*");
    return std::regex_replace(text, stamp, "file $1, compiled at <build>");
}

std::size_t CountOf(const std::string& text, const std::string& pattern) {
    std::size_t n = 0;
    // The search resumes behind each match, so overlaps don't count: "aa" occurs twice in "aaaa".
    for (std::size_t p = text.find(pattern); p != std::string::npos; p = text.find(pattern, p + pattern.size())) ++n;
    return n;
}
