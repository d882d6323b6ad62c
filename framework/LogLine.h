#pragma once
// One or more lines for a log stream, built first and written in one operation under the log's
// lock when the LogLine ends, so that lines printed from parallel sections never run into each
// other: LogLine(log) << "write " << name << "\n";

#include <ostream>
#include <sstream>
#include <string>

class LogLine {
public:
    explicit LogLine(std::ostream& log, bool flush = false) : log_(log), flush_(flush) { text_.copyfmt(log); }
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;
    ~LogLine() { Write(log_, text_.str(), flush_); }

    template <class T>
    LogLine& operator<<(const T& value) {
        text_ << value;
        return *this;
    }

    // Writes text in one operation under the log's lock (and flushes it when asked).
    static void Write(std::ostream& log, const std::string& text, bool flush = false);

private:
    std::ostream& log_;
    bool flush_;
    std::ostringstream text_;
};
