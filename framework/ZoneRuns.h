#pragma once
// The cells of every zone of a grid as runs of consecutive columns of one row, in row order. A
// zone's runs in order visit its cells as a row-by-row pass does, so sums taken over them keep
// their order; different zones are independent of each other.

#include <omp.h>

#include <cstddef>
#include <vector>

#include "framework/RowRange.h"

class ZoneRuns {
public:
    struct Run {
        long row;
        long first;
        long last;
    };

    // zoneof(row, col) gives a cell's zone index; cells outside 0..nzones are left out.
    template <class ZoneOf>
    void Build(long nrows, const RowRange* rows, int nzones, ZoneOf zoneof) {
        std::vector<std::vector<Run>> runs(static_cast<std::size_t>(nzones) + 1);
        for (long i = 1; i <= nrows; ++i) {
            int current = -1;
            for (long j = rows[i].first; j <= rows[i].last; ++j) {
                const int zone = zoneof(i, j);
                if (zone < 0 || zone > nzones) {
                    current = -1;
                    continue;
                }
                std::vector<Run>& r = runs[static_cast<std::size_t>(zone)];
                if (zone == current)
                    r.back().last = j;
                else
                    r.push_back(Run{i, j, j});
                current = zone;
            }
        }
        start_.assign(1, 0);
        runs_.clear();
        for (const std::vector<Run>& r : runs) {
            runs_.insert(runs_.end(), r.begin(), r.end());
            start_.push_back(runs_.size());
        }
        cells_ = 0;
        for (const Run& r : runs_) cells_ += r.last - r.first + 1;
    }

    // body(zone) for the zones from first to the last, side by side on a large grid when no team
    // is running. A body must write only its own zone's sums; one that adds them up in copies and
    // puts them back at its end keeps threads of neighbouring zones off each other's cache lines.
    template <class Body>
    void ForEachZone(int first, Body body) const {
        ForEachZonePart(first, 1, [&body](int zone, int) { body(zone); });
    }
    // body(zone, part) for parts 0..parts - 1 of every zone from first to the last, all side by
    // side: a zone's sums shared among parts that each write only their own keep a team busy
    // on a basin of few zones.
    template <class Body>
    void ForEachZonePart(int first, int parts, Body body) const {
        const int tasks = (Zones() - first) * parts;
        const bool threaded = !omp_in_parallel() && tasks > 1 && cells_ >= kThreadedCells;
#pragma omp parallel for schedule(dynamic, 1) if (threaded)
        for (int t = 0; t < tasks; ++t) body(first + t / parts, t % parts);
    }

    bool IsBuilt() const { return !start_.empty(); }
    int Zones() const { return static_cast<int>(start_.size()) - 1; }
    long Cells() const { return cells_; }
    const Run* begin(int zone) const { return runs_.data() + start_[static_cast<std::size_t>(zone)]; }
    const Run* end(int zone) const { return runs_.data() + start_[static_cast<std::size_t>(zone) + 1]; }

private:
    static constexpr long kThreadedCells = 65536;  // below this a team costs more than it saves

    std::vector<Run> runs_;
    std::vector<std::size_t> start_;  // per zone its first run, and the end
    long cells_ = 0;
};
