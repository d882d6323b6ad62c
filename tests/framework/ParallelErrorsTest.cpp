/*
 * Checks that exceptions thrown inside an OpenMP loop are kept per slot and one is thrown again
 * afterwards. Slots 20, 40 and 50 throw, and slot 20 wins with its 33.
 */
#include "framework/ParallelErrors.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Errors leave the parallel loop and the first in slot order is thrown, whatever the threads.
TEST(ParallelErrors, FirstErrorInSlotOrderIsRethrown) {
    ParallelErrors errors(64);
#pragma omp parallel for schedule(runtime)
    for (int i = 0; i < 64; ++i)
        errors.Run(static_cast<std::size_t>(i), [i] {
            if (i == 50) throw 7;
            if (i == 20) throw 33;
            if (i == 40) throw std::runtime_error("x");
        });
    int caught = 0;
    try {
        errors.Rethrow();
    } catch (int e) {
        caught = e;
    }
    EXPECT_EQ(caught, 33);

    ParallelErrors other(2);
    other.Run(1, [] { throw std::logic_error("y"); });
    caught = 0;
    try {
        other.Rethrow();
    } catch (int e) {
        caught = e;
    }
    // An exception that is not an int leaves Rethrow as the int 103.
    EXPECT_EQ(caught, 103);

    ParallelErrors none(3);
    EXPECT_NO_THROW(none.Rethrow());
}
