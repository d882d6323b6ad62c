// Putting the end state of the example basin's run in place (examples/basin.cntrl with its state
// grids written at the end): its 39 files, 31 grids of 60 x 60 cells, four stacks of seven
// layers, the storage content file and the three files beside it, each written whole beside its
// target first, then put in place. Timed is only the putting in place: as a journal (Arg 1: the
// storage content file read back for the mark of the files beside it, every file read back for
// its mark, the list of the end state written, the new files synced with their folder, the
// record written and synced, the files renamed, the folder synced, the record emptied) and
// without a record, one rename after another (Arg 0), beside two plain loops in the same run:
// the same renames with rename(2) alone, and the journal's reads, marks, writes, syncs and
// renames with the system calls alone. The commit is the main thread's work: 1 thread and all
// give the same.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "framework/AtomicFile.h"
#include "framework/EndOfRunFiles.h"
#include "framework/StorageReader.h"

namespace {

struct EndStateFile {
    std::string name;
    std::size_t bytes;
};

// The files and sizes of the example's end state.
std::vector<EndStateFile> ExampleEndState() {
    std::vector<EndStateFile> files;
    for (int g = 0; g < 31; ++g) files.push_back({"grid" + std::to_string(g) + ".grd", 14448});
    for (const char* s : {"theta.stk", "hh.stk", "hgeo.stk", "qunten.stk"}) files.push_back({s, 100848});
    files.push_back({"storage.ftz", 2518});
    files.push_back({"storage.ftz.routing", 168});
    files.push_back({"storage.ftz.sunshine", 310});
    files.push_back({"storage.ftz.radiation", 167});
    return files;
}

struct Folder {
    bench::BenchFolder folder{"qk_commitbench"};
    std::vector<EndStateFile> files = ExampleEndState();
    std::string Path(const std::string& name) const { return (folder.path() / name).string(); }
};

Folder& TheFolder() {
    static Folder f;
    return f;
}

void BM_EndStateCommit(benchmark::State& state) {
    Folder& f = TheFolder();
    const bool record = state.range(0) != 0;
    std::ostringstream log;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        EndOfRunFiles::Arm(record ? f.Path("storage.ftz.commit") : "");
        if (record)
            EndOfRunFiles::MarkState(f.Path("storage.ftz.state"), "; state of 11.4.2001 24 h, storage content file mark 0",
                                     f.Path("storage.ftz"));
        Clock::duration marking{};
        for (const EndStateFile& e : f.files) {
            auto file = std::make_unique<AtomicFile>(f.Path(e.name));
            if (!file->Open() || !file->Write(std::string(e.bytes, 'x')) || !file->Close()) {
                state.SkipWithError("cannot write");
                return;
            }
            if (record && e.name == "storage.ftz") {
                // The mark of the files beside it: its content read back.
                const auto begin = Clock::now();
                std::string content;
                file->ReadBack(content);
                benchmark::DoNotOptimize(StorageReader::BesideMark(content, "11.4.2001 24 h"));
                marking = Clock::now() - begin;
            }
            EndOfRunFiles::Keep(std::move(file));
        }
        const auto begin = Clock::now();
        EndOfRunFiles::Commit(log);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin + marking).count());
    }
    state.counters["files"] = static_cast<double>(f.files.size());
}

void BM_PlainRenames(benchmark::State& state) {
    Folder& f = TheFolder();
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const EndStateFile& e : f.files) {
            const std::string target = f.Path(e.name);
            const std::string temporary = f.Path("." + e.name + ".plain");
            std::FILE* out = std::fopen(temporary.c_str(), "wb");
            if (out == nullptr) {
                state.SkipWithError("cannot write");
                return;
            }
            const std::string bytes(e.bytes, 'x');
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
            pairs.emplace_back(temporary, target);
        }
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [from, to] : pairs) std::rename(from.c_str(), to.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// What the journal does, with the system calls alone: every file read back and marked (FNV-1a),
// the list written, each new file and the folder synced, the record written, synced and renamed,
// the folder synced, the renames, the folder synced, the record emptied.
bool SyncPath(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0) return false;
    const bool ok = (folder ? ::fsync(fd) : ::fdatasync(fd)) == 0;
    ::close(fd);
    return ok;
}

std::uint64_t Fnv(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

bool WritePlain(const std::string& path, const std::string& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

void BM_PlainJournal(benchmark::State& state) {
    Folder& f = TheFolder();
    const std::string folder = f.folder.path().string();
    for (auto _ : state) {
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const EndStateFile& e : f.files) {
            pairs.emplace_back(f.Path("." + e.name + ".plain"), f.Path(e.name));
            if (!WritePlain(pairs.back().first, std::string(e.bytes, 'x'))) {
                state.SkipWithError("cannot write");
                return;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        std::string list, record;
        for (const auto& [from, to] : pairs) {
            std::ifstream in(from, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            list += std::to_string(bytes.size()) + " " + std::to_string(Fnv(bytes)) + " " + to + "\n";
            record += "put " + std::to_string(bytes.size()) + " " + std::to_string(Fnv(bytes)) + "\n" + from + "\n" +
                      to + "\n";
        }
        pairs.emplace_back(f.Path(".storage.ftz.state.plain"), f.Path("storage.ftz.state"));
        WritePlain(pairs.back().first, list);
        for (const auto& p : pairs) SyncPath(p.first, false);
        SyncPath(folder, true);
        record += "end " + std::to_string(Fnv(record)) + "\n";
        WritePlain(f.Path(".storage.ftz.commit.plain"), record);
        SyncPath(f.Path(".storage.ftz.commit.plain"), false);
        std::rename(f.Path(".storage.ftz.commit.plain").c_str(), f.Path("storage.ftz.commit").c_str());
        SyncPath(folder, true);
        for (const auto& [from, to] : pairs) std::rename(from.c_str(), to.c_str());
        SyncPath(folder, true);
        const int fd = ::open(f.Path("storage.ftz.commit").c_str(), O_WRONLY | O_TRUNC);
        ::fsync(fd);
        ::close(fd);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

}  // namespace

BENCHMARK(BM_EndStateCommit)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PlainRenames)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PlainJournal)->Unit(benchmark::kMicrosecond)->UseManualTime();
