#pragma once
// Carries errors out of an OpenMP region: each iteration or section runs its work through
// Run with its own slot; after the region the main thread rethrows the first error in slot
// order, so the reported error does not depend on the thread count. The message noted with an
// error (ErrorNote) goes with it.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "framework/ErrorNote.h"

class ParallelErrors {
public:
    explicit ParallelErrors(std::size_t slots) : codes_(slots, 0), notes_(slots) {}

    // Runs work; an error number is kept in the slot, any other exception counts as 103.
    template <class Work>
    void Run(std::size_t slot, Work&& work) noexcept {
        try {
            work();
        } catch (int e) {
            codes_[slot] = e != 0 ? e : 103;
            notes_[slot] = ErrorNote::Take();
        } catch (...) {
            codes_[slot] = 103;
        }
    }

    // Throws the first recorded error number, if any.
    void Rethrow() const {
        for (int c : codes_)
            if (c != 0) throw c;
    }
    // The same, after writing the first error's noted message to log.
    void Rethrow(std::ostream& log) const {
        for (std::size_t k = 0; k < codes_.size(); ++k)
            if (codes_[k] != 0) {
                log << notes_[k];
                throw codes_[k];
            }
    }

private:
    std::vector<int> codes_;
    std::vector<std::string> notes_;
};
