#pragma once
// One record of a zone table or of a zone statistics accumulator.
struct zoneinfo {
    double n = 0;
    double sx = 0;
    double zonenwert = 0;
    double rel = 0;
    double RelCellSum = 0;
};

// Puts a zone's running sums, added up in a copy of its record, back into the record; the
// table values (zonenwert, rel) stay as they are.
inline void PutSums(zoneinfo& record, const zoneinfo& sums) {
    record.n = sums.n;
    record.sx = sums.sx;
    record.RelCellSum = sums.RelCellSum;
}
