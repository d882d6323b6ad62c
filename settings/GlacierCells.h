#pragma once
// A cell of the "ice_firn" grid belongs to a glacier when its value is 1 (ice) to 2 (firn);
// nodata, 0 and every other value mark an ordinary cell.
inline bool IsGlacierCell(float value) { return value >= 1.0f && value <= 2.0f; }
