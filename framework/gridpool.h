#pragma once
// The grid pool: the grids that modules register under internal names and look up by name.
// Entry 0 is never used, entries 1..499 hold grids, index 500 stands for a full pool.

#include <string>
#include <vector>

#include "framework/BlockMatrix.h"

struct gridinfo {
    FloatMatrix* grid = nullptr;    // owned by the registering object
    DoubleMatrix sumgrid;           // owned by the pool
    FloatMatrix mingrid;
    FloatMatrix maxgrid;
    FloatArray3D* stack = nullptr;  // owned by the registering object
    int layers = 1;
    std::string filename;
    std::string sumfilename;
    std::string minfilename;
    std::string maxfilename;
    std::string name;               // empty: the entry is free
    int writemode = 0;
    int summode = 0;
    int minflag = 0;
    int maxflag = 0;
    int minmaxinit = 0;
    int fillcode = 0;
    int nostackcopy = 0;
    double nsteps = 1.0;

    bool HasName() const { return !name.empty(); }
};

class gridpool {
public:
    static constexpr int kEntries = 501;
    static constexpr int kFull = 500;  // registering here fails: the pool is full

    gridpool() : entries_(kEntries) {
        entries_[0].layers = 0;
        entries_[0].nsteps = 0;
    }

    gridinfo& operator[](int k) { return entries_[static_cast<std::size_t>(k)]; }
    const gridinfo& operator[](int k) const { return entries_[static_cast<std::size_t>(k)]; }

    // The tests of a free entry; each gives 500 when none of 1..499 is free.
    int FirstWithoutName() const {
        for (int k = 1; k < kFull; ++k)
            if (!entries_[static_cast<std::size_t>(k)].HasName()) return k;
        return kFull;
    }
    int FirstWithoutFileName() const {
        for (int k = 1; k < kFull; ++k)
            if (entries_[static_cast<std::size_t>(k)].filename.empty()) return k;
        return kFull;
    }
    static int NextAfter(int k) { return k + 1 < kFull ? k + 1 : kFull; }

private:
    std::vector<gridinfo> entries_;
};
