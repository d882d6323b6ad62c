#pragma once
// Grid and stack files: ASCII and binary grids are read with the check against the model
// geometry and optional hole filling; binary grids and stacks are written with header statistics.
// Binary numbers are little-endian float32.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"
#include "framework/RowRange.h"

class memory_handling;

// What a grid file operation needs of the model object that calls it.
struct GridFileContext {
    std::ostream& log;
    const std::string& objectname;
    const GridGeometry& geometry;
    const FloatMatrix* zonegrid;       // grid of pool entry 1, or null
    const std::string& zonefilename;   // file name of pool entry 1 (may be empty)
    const RowRange* rowrange;          // rows 0..nrows, or null: every row is whole
    const FloatMatrix* relcellarea;    // statistics weights, or null: weight 1
    memory_handling& allocator;        // allocation with the object's messages
};

class GridFile {
public:
    explicit GridFile(const GridFileContext& context) : ctx_(context) {}

    void ReadGrid(const std::string& path, FloatMatrix& target, int fillmode, bool allocate, bool verbose);
    int ReadStackGrid(const std::string& path, FloatArray3D& target);
    void WriteFloatGrid(const std::string& path, FloatMatrix& grid);
    void WriteDoubleGrid(const std::string& path, DoubleMatrix& grid);
    void WriteStackGrid(const std::string& path, const FloatArray3D& stack, int layers);

    // True when the first four bytes of a grid file start a text grid: "ncol" in any letter case.
    static bool IsAsciiStart(const char* first4);

    // The lower-left corner from a text grid's header entry: keywords "xllcenter" and "yllcenter"
    // (any letter case) give the centre of the lower-left cell, half a cell inside the corner;
    // every other keyword gives the corner itself.
    static double CornerFromHeader(std::string_view keyword, float value, float cellsize);

    // The line that reports a value of a text grid that cannot be read (or is not there), at
    // the 1-based row and column of its cell.
    static std::string AsciiValueError(const std::string& path, long row, long col);

    // Longest token of a text grid, as long as the longest line of a line reader.
    static constexpr std::size_t kLongestToken = std::size_t{16} << 20;

private:
    GridFileContext ctx_;
};
