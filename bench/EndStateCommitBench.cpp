// Putting the end state of the example basin's run in place (examples/basin.cntrl with its state
// grids written at the end): its 39 files, 31 grids of 60 x 60 cells, four stacks of seven
// layers, the storage content file and the three files beside it, each written whole beside its
// target first, then put in place. Timed is only the putting in place: with the commit record
// (Arg 1: the storage content file read back for the mark of the files beside it, the record
// written, the files renamed, the record removed) and without one, one rename after another as
// the run did before (Arg 0), beside a plain loop in the same run that renames the same files
// with rename(2). The commit is the main thread's work: 1 thread and all give the same.

#include <benchmark/benchmark.h>

#include <chrono>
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
            EndOfRunFiles::Keep(std::move(file), [] {});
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

}  // namespace

BENCHMARK(BM_EndStateCommit)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PlainRenames)->Unit(benchmark::kMicrosecond)->UseManualTime();
