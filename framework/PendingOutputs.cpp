#include "framework/PendingOutputs.h"

#include <cerrno>
#include <cstdio>

#include "framework/AtomicFile.h"

std::vector<std::unique_ptr<AtomicFile>>& PendingOutputs::Files() {
    static std::vector<std::unique_ptr<AtomicFile>> files;
    return files;
}

bool& PendingOutputs::Armed() {
    static bool armed = false;
    return armed;
}

void PendingOutputs::Arm() {
    Files().clear();
    Armed() = true;
}

bool PendingOutputs::Commit(std::string& failed) {
    Armed() = false;
    std::vector<std::unique_ptr<AtomicFile>> files;
    files.swap(Files());
    for (auto& f : files) {
        if (f->Commit() != AtomicFile::Result::kOk) {
            const int error = errno;
            failed = f->Target();
            errno = error;
            return false;
        }
    }
    return true;
}

void PendingOutputs::Discard() {
    Armed() = false;
    Files().clear();  // an uncommitted file removes its temporary file
}

PendingOutputs::Result PendingOutputs::Create(const std::string& target, const std::string& text) {
    if (!Armed()) {
        std::FILE* f = std::fopen(target.c_str(), "w");
        if (f == nullptr) return Result::kOpenFailed;
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        const int error = errno;
        const bool closed = std::fclose(f) == 0;
        if (!written) errno = error;
        return written && closed ? Result::kOk : Result::kWriteFailed;
    }
    // A second file for the same target replaces the first, as a second creation would.
    auto file = std::make_unique<AtomicFile>(target);
    if (!file->Open(false)) return Result::kOpenFailed;
    if (!file->Write(text) || !file->Close()) return Result::kWriteFailed;
    Files().push_back(std::move(file));
    return Result::kOk;
}
