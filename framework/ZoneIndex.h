#pragma once
// The zone index of a cell value through a zone code map (codes 0..largest): the value is
// truncated to its code; a code outside 0..largest, or a value that is not a number, gives 0.
inline int ZoneIndex(const int* codemap, int maxcode, float value) {
    if (!(value > -1.0f && static_cast<double>(value) < static_cast<double>(maxcode) + 1.0)) return 0;
    return codemap[static_cast<int>(value)];
}
