#pragma once
// Which stations of a station file hold a valid value (at or above minvalid), kept from one
// step to the next, so that what depends only on that set is rebuilt only when it changes.

#include <cstddef>
#include <vector>

#include "meteo/StationDataFile.h"

class ValidStations {
public:
    // Takes the set of the current values; true when it differs from the one taken before (or
    // none was taken yet).
    bool Take(const StationDataFile& f, double minvalid) {
        const std::size_t n = static_cast<std::size_t>(f.n > 0 ? f.n : 0);
        bool changed = !taken_ || valid_.size() != n + 1;
        if (changed) valid_.assign(n + 1, 0);
        for (std::size_t i = 1; i <= n; ++i) {
            const unsigned char v = f.values[i] >= minvalid ? 1 : 0;
            if (v != valid_[i]) {
                valid_[i] = v;
                changed = true;
            }
        }
        taken_ = true;
        return changed;
    }
    bool IsValid(int i) const { return valid_[static_cast<std::size_t>(i)] != 0; }
    void Forget() { taken_ = false; }

private:
    std::vector<unsigned char> valid_;  // 1..n
    bool taken_ = false;
};
