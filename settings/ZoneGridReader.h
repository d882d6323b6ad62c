#pragma once
// Reads the zone grid, the grid whose header sets the geometry of the run: ASCII ("ncol" in any
// letter case in the first four bytes) or binary (12-float header), without hole filling or
// comparison with any other header. The header is validated, and the file must hold the values that it announces,
// before the grid is allocated.

#include <iosfwd>
#include <string>

#include "framework/BlockMatrix.h"
#include "framework/GridGeometry.h"

class memory_handling;

class ZoneGridReader {
public:
    // Fills grid (rows 1..nrows, columns 1..ncols) and geometry. Errors: 21 open, 22 header or
    // values, 23 close; allocation failures are those of the allocator (1).
    static void Read(std::ostream& log, memory_handling& allocator, const std::string& path, FloatMatrix& grid,
                     GridGeometry& geometry);
};
