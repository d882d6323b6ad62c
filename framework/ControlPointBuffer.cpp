/*
 * Collects dated rows of floats in memory and appends them to a tab-separated text file in blocks.
 * After an allocation sets the capacity, the caller fills each row through the pointer AddRow
 * returns, and must empty the buffer with Write once Full() holds, since AddRow checks no bound.
 * Write keeps the storage, so filling goes on at row 0.
 */
#include "framework/ControlPointBuffer.h"

#include <cerrno>
#include <cstdio>
#include <ostream>

#include "framework/CFile.h"
#include "framework/PendingOutputs.h"
#include "framework/LogLine.h"
#include "framework/SigintGuard.h"
#include "framework/SystemReason.h"

void ControlPointBuffer::Allocate(int values, long rowbytes) {
    // The division rounds down: 100-byte rows give 262143 / 100 = 2621 rows. A row larger than the
    // budget gives 0, which AllocateRows raises to 1.
    AllocateRows(values, rowbytes > 0 ? kBudget / rowbytes : 1, rowbytes);
}

void ControlPointBuffer::AllocateRows(int values, long capacity, long notebytes) {
    values_ = values < 0 ? 0 : values;
    rowbytes_ = notebytes;
    capacity_ = capacity < 1 ? 1 : capacity;
    count_ = 0;
    dates_.assign(static_cast<std::size_t>(capacity_), RowDate{0, 0, 0, 0});
    data_.assign(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(values_ + 1), 0.0f);
}

void ControlPointBuffer::Release() {
    // Swapping with an empty vector gives the memory back, where clear() would keep it reserved.
    std::vector<RowDate>().swap(dates_);
    std::vector<float>().swap(data_);
    capacity_ = 0;
    count_ = 0;
}

float* ControlPointBuffer::AddRow(long year, long month, long day, long hour) {
    dates_[static_cast<std::size_t>(count_)] = RowDate{year, month, day, hour};
    // Rows lie values_ + 1 floats apart: with 3 values, row 2 starts at element 8.
    float* row = data_.data() + count_ * (values_ + 1);
    ++count_;
    return row;
}

bool ControlPointBuffer::Create(const std::string& path, const std::string& header) {
    return PendingOutputs::Create(path, header) == PendingOutputs::Result::kOk;
}

void ControlPointBuffer::Write(std::ostream& log, const std::string& path, int first, const char* pathend) {
    if (count_ == 0) return;
    SigintScope pause(sigint_arm);
    LogLine(log, true) << "write " << path << pathend;
    CFile f(path, "a+");
    bool ok = static_cast<bool>(f);
    for (long r = 0; ok && r < count_; ++r) {
        const RowDate& d = dates_[static_cast<std::size_t>(r)];
        ok = std::fprintf(f.get(), "%ld\t%ld\t%ld\t%ld", d.year, d.month, d.day, d.hour) >= 0;
        for (int k = first; ok && k <= values_; ++k) ok = std::fprintf(f.get(), "\t%g", Value(r, k)) >= 0;
        ok = ok && std::fputc('\n', f.get()) != EOF;
    }
    // Kept for the byte note, which prints after count_ is reset.
    const long rows = count_;
    // Emptied also when the write fails: a later flush never appends rows twice.
    count_ = 0;
    if (!ok || !f.Close()) {
        LogLine(log, true) << "\nerror opening file " << path << SystemReason(f ? errno : f.Error()) << "\n";
        throw 61;
    }
    LogLine(log, true) << "(" << rowbytes_ * rows << " of " << kBudget << " buffer-bytes)\n";
}
