#pragma once
// Carries errors out of an OpenMP region: each iteration or section runs its work through
// Run with its own slot; after the region the main thread rethrows the first error in slot
// order, so the reported error does not depend on the thread count.

#include <cstddef>
#include <vector>

class ParallelErrors {
public:
    explicit ParallelErrors(std::size_t slots) : codes_(slots, 0) {}

    // Runs work; an error number is kept in the slot, any other exception counts as 103.
    template <class Work>
    void Run(std::size_t slot, Work&& work) noexcept {
        try {
            work();
        } catch (int e) {
            codes_[slot] = e != 0 ? e : 103;
        } catch (...) {
            codes_[slot] = 103;
        }
    }

    // Throws the first recorded error number, if any.
    void Rethrow() const {
        for (int c : codes_)
            if (c != 0) throw c;
    }

private:
    std::vector<int> codes_;
};
