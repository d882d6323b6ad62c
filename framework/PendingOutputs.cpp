#include "framework/PendingOutputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "framework/AtomicFile.h"

std::vector<std::unique_ptr<AtomicFile>>& PendingOutputs::Files() {
    static std::vector<std::unique_ptr<AtomicFile>> files;
    return files;
}

std::vector<std::unique_ptr<AtomicFile>>& PendingOutputs::Reports() {
    static std::vector<std::unique_ptr<AtomicFile>> reports;
    return reports;
}

std::vector<PendingOutputs::Addition>& PendingOutputs::Additions() {
    static std::vector<Addition> additions;
    return additions;
}

bool& PendingOutputs::Armed() {
    static bool armed = false;
    return armed;
}

void PendingOutputs::Arm() {
    Files().clear();
    Reports().clear();
    Additions().clear();
    Armed() = true;
}

bool PendingOutputs::CommitAll(std::vector<std::unique_ptr<AtomicFile>>& list, std::string& failed) {
    std::vector<std::unique_ptr<AtomicFile>> files;
    files.swap(list);
    // Files written in place first: a failure there (a full disk) leaves the rest as they were.
    std::stable_partition(files.begin(), files.end(), [](const auto& f) { return f->IsStaged(); });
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

void PendingOutputs::CommitReports() {
    std::vector<std::unique_ptr<AtomicFile>> reports;
    reports.swap(Reports());
    // A report that cannot be put in place was reported when it was written, or is skipped.
    for (auto& r : reports) r->Commit();
}

bool PendingOutputs::Commit(std::string& failed) {
    Armed() = false;
    std::vector<Addition> additions;
    additions.swap(Additions());
    if (!CommitAll(Files(), failed)) {
        Reports().clear();
        // The log's lines still go in with the failure's.
        Additions() = std::move(additions);
        return false;
    }
    CommitReports();
    for (const Addition& a : additions) {
        if (AppendNow(a.target, a.text) != Result::kOk) {
            failed = a.target;
            return false;
        }
    }
    return true;
}

void PendingOutputs::Discard() {
    Armed() = false;
    Files().clear();  // an uncommitted file removes its temporary file
    Reports().clear();
    Additions().clear();
}

void PendingOutputs::DiscardFiles() {
    std::vector<Addition> additions;
    additions.swap(Additions());
    Armed() = false;
    Files().clear();
    CommitReports();
    for (const Addition& a : additions) AppendNow(a.target, a.text);
}

bool PendingOutputs::Holds(const std::string& target) {
    for (const Addition& a : Additions())
        if (a.target == target) return true;
    return false;
}

void PendingOutputs::Keep(std::unique_ptr<AtomicFile> file) { Files().push_back(std::move(file)); }

PendingOutputs::Result PendingOutputs::Append(const std::string& target, const std::string& text) {
    if (!Armed()) return AppendNow(target, text);
    // Text for the target of the last addition joins it; an empty text still creates the file.
    if (!Additions().empty() && Additions().back().target == target)
        Additions().back().text += text;
    else
        Additions().push_back(Addition{target, text});
    return Result::kOk;
}

PendingOutputs::Result PendingOutputs::AppendNow(const std::string& target, const std::string& text) {
    return WriteNow(target, text, "a");
}

PendingOutputs::Result PendingOutputs::WriteNow(const std::string& target, const std::string& text, const char* mode) {
    std::FILE* f = std::fopen(target.c_str(), mode);
    if (f == nullptr) return Result::kOpenFailed;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int error = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written) errno = error;
    return written && closed ? Result::kOk : Result::kWriteFailed;
}

PendingOutputs::Result PendingOutputs::KeepText(std::vector<std::unique_ptr<AtomicFile>>& list,
                                                const std::string& target, const std::string& text) {
    if (!Armed()) return WriteNow(target, text, "w");
    // A report on a folder fails as it would at once (other files meet the check). A second
    // file for the same target replaces the first, as a second creation would.
    struct stat st {};
    if (&list == &Reports() && ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return Result::kOpenFailed;
    }
    auto file = std::make_unique<AtomicFile>(target);
    file->StageInPlace();
    if (!file->Open(false)) return Result::kOpenFailed;
    if (!file->Write(text) || !file->Close()) return Result::kWriteFailed;
    list.push_back(std::move(file));
    return Result::kOk;
}

PendingOutputs::Result PendingOutputs::Create(const std::string& target, const std::string& text) {
    return KeepText(Files(), target, text);
}

PendingOutputs::Result PendingOutputs::CreateReport(const std::string& target, const std::string& text) {
    return KeepText(Reports(), target, text);
}
