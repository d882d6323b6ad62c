/*
 * Reads a text or binary file in sequence, counting rows so that errors can name them, and can go
 * back to a saved position even after the file was closed. SavePosition has to come before
 * OpenAtSavedPosition or ReturnToSavedPosition for these to resume where reading stopped. Bad rows
 * and irregular dates end in exceptions, 47 and 52, whereas failures to open or seek are returned
 * as false.
 */
#include "meteo/BufferedRecordReader.h"

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "framework/LineReader.h"
#include "framework/SystemReason.h"
#include "meteo/TokenCursor.h"

bool BufferedRecordReader::Open() {
    if (in_.is_open()) in_.close();
    in_.clear();
    row_ = 0;
    // A folder opens as a stream on this system but has no rows.
    error_ = 0;
    // The error code overload does not throw; a path that does not exist passes both tests below
    // and fails in the open, which supplies the reason.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path_, ec);
    if (std::filesystem::is_directory(status)) {
        error_ = EISDIR;
        return false;
    }
    // The file is opened again for every refill and read on from where the last read stopped,
    // which a named pipe cannot do (and its opening would wait for a writer).
    if (std::filesystem::is_fifo(status) || std::filesystem::is_socket(status)) {
        error_ = kNotRegular;
        return false;
    }
    // Cleared so that a value left by an earlier call is not reported as the reason.
    errno = 0;
    in_.open(path_, std::ios::binary);
    if (!in_.is_open()) error_ = errno;
    return in_.is_open();
}

std::string BufferedRecordReader::Reason() const {
    if (error_ == kNotRegular) return ": a named pipe; the file is read more than once and must be a regular file";
    return SystemReason(error_);
}

bool BufferedRecordReader::OpenAtSavedPosition() {
    if (!Open()) return false;
    in_.seekg(savedoffset_);
    if (!in_) return false;
    // Open has set the row count to 0, so it is restored only after the seek.
    row_ = savedrow_;
    return true;
}

bool BufferedRecordReader::Close() {
    if (!in_.is_open()) return true;
    // Reading to the end leaves failure flags set; without clearing them a good close would be
    // reported as failed.
    in_.clear();
    in_.close();
    return !in_.fail();
}

bool BufferedRecordReader::ReadLine(std::string& line, std::ostream& log) {
    const LineReader::Result r = LineReader::ReadLine(in_, line);
    // The row is not counted yet, hence the 1; RowError throws, so nothing below runs.
    if (r == LineReader::Result::kTooLong) RowError(log, row_ + 1);
    if (r == LineReader::Result::kEnd) return false;
    ++row_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool BufferedRecordReader::ReadDataLine(std::string& line, std::ostream& log) {
    // Blank rows are accepted only at the end of the file. With data in rows 1 and 4 and blanks in
    // 2 and 3, the second call reports row 2, the first blank.
    long blankrow = 0;
    while (ReadLine(line, log)) {
        TokenCursor cursor(line);
        if (!cursor.AtEnd()) {
            if (blankrow != 0) RowError(log, blankrow);
            return true;
        }
        if (blankrow == 0) blankrow = row_;
    }
    return false;
}

std::size_t BufferedRecordReader::ReadBytes(void* target, std::size_t count) {
    in_.read(static_cast<char*>(target), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in_.gcount());
}

void BufferedRecordReader::SavePosition() {
    // At the end of the file tellg would return -1 while the failure flag is set.
    in_.clear();
    const std::streamoff pos = in_.tellg();
    if (pos >= 0) savedoffset_ = pos;
    savedrow_ = row_;
}

bool BufferedRecordReader::ReturnToSavedPosition() {
    in_.clear();
    in_.seekg(savedoffset_);
    row_ = savedrow_;
    return static_cast<bool>(in_);
}

void BufferedRecordReader::RowError(std::ostream& log, long row) const {
    log << "error reading " << path_ << " in row " << row << "\n";
    throw 47;
}

void BufferedRecordReader::SetUpBuffer(long width, long capacity) {
    width_ = width;
    capacity_ = capacity;
    // One past the last row, so no buffered row is current until the buffer is filled.
    position_ = capacity + 1;
    ended_ = false;
    dates_.assign(static_cast<std::size_t>(capacity) + 1, Date{});
    rows_.assign(static_cast<std::size_t>(capacity) + 1, 0);
    // One flat array holds width values per row, including an extra row 0: capacity 3 and width 2
    // give 8 floats.
    values_.assign((static_cast<std::size_t>(capacity) + 1) * static_cast<std::size_t>(width), 0.0f);
}

void BufferedRecordReader::ReleaseBuffer() {
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<Date>().swap(dates_);
    std::vector<long>().swap(rows_);
    std::vector<float>().swap(values_);
    capacity_ = 0;
    position_ = 1;
}

void BufferedRecordReader::CheckTimeStep(std::ostream& log, const Date& previous, const Date& next, long row) {
    const long step = ModelDate::HourCount(next) - ModelDate::HourCount(previous);
    // The first positive difference fixes the step for all later calls, and Open does not reset
    // it. Hours 0, 1, 3 set a step of 1 and then fail at 3; a repeated or earlier date fails even
    // on the first call.
    if (step_ == 0 && step > 0) step_ = step;
    if (step > 0 && step == step_) return;
    log << "error in date column of " << path_ << " in row " << row << ": " << ModelDate::Text(next);
    if (step_ > 0)
        log << " follows " << ModelDate::Text(previous) << ", but the time step is " << step_ << " h\n";
    else
        log << " does not come after " << ModelDate::Text(previous) << "\n";
    throw 52;
}
