// The one-dimensional natural cubic spline of TSplines.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/memory_handling.h"
#include "meteo/TSplines.h"
#include "support/TestModelObject.h"

namespace {

// A 2 x 2 mesh over one model cell; only the spline operations are used.
struct Splines {
    // Has to stay ahead of the matrices, whose initializers below call it.
    memory_handling m;
    FloatMatrix mx = m.matrix(0, 3, 0, 3), my = m.matrix(0, 3, 0, 3);
    FloatMatrix x = m.matrix(0, 1, 0, 1), y = m.matrix(0, 1, 0, 1), zone = m.matrix(0, 1, 0, 1);
    std::ostringstream log;
    std::unique_ptr<TSplines> s;
    Splines() {
        for (int i = 1; i <= 2; ++i)
            for (int j = 1; j <= 2; ++j) {
                // x grows with the column and y falls with the row, so node (1, 1) is at (0, 1000)
                // and the model cell at (500, 500) is the centre of the mesh.
                mx[i][j] = static_cast<float>((j - 1) * 1000);
                my[i][j] = static_cast<float>((2 - i) * 1000);
            }
        x[1][1] = 500;
        y[1][1] = 500;
        zone[1][1] = 1;
        s = std::make_unique<TSplines>(log, mx, my, x, y, 2, 2, 0, 0, 1000, 1000, -9999, 0, 0, 1000, 1, 1, -9999, 0,
                                       1, 0, zone);
    }
};

}  // namespace

// Through 0, 1, 0, 1 at 0..3 the second derivatives are 0, -4, 4, 0.
TEST(TSplines, NaturalSplineMatchesHandWorkedValues) {
    Splines t;
    // Nodes occupy indices 1 to 4; the entries around them are padding.
    const double xa[6] = {0, 0, 1, 2, 3, -9999};
    const float ya[6] = {0, 0, 1, 0, 1, -9999};
    double y2[6] = {0, 0, 0, 0, 0, -9999};
    // 1e30 at both ends asks for the natural spline. With unit spacing the inner equations are 4a
    // + b = -12 and a + 4b = 12, solved by a = -4, b = 4.
    t.s->SplineSecondDerivatives(xa, ya, 1, 4, y2, 1e30, 1e30);
    EXPECT_NEAR(y2[1], 0, 1e-12);
    EXPECT_NEAR(y2[2], -4, 1e-12);
    EXPECT_NEAR(y2[3], 4, 1e-12);
    EXPECT_NEAR(y2[4], 0, 1e-12);
    int lo = 1, hi = 1;
    struct Case {
        double x;
        float want;
    };
    // Increasing x keeps the bracket; outside the nodes and at the last node the fallback.
    for (const Case& c : {Case{0, 0}, Case{0.5, 0.75}, Case{1.5, 0.5}, Case{2.5, 0.25}, Case{3, -1}, Case{4, -1}}) {
        float r = 0;
        // At 0.5 the chord gives 0.5 and the curvature term -0.375 x (-4 + 0) / 6 adds 0.25, which
        // makes 0.75.
        t.s->SplineEvaluate(c.x, -9999, -1, xa, ya, y2, lo, hi, 4, r);
        EXPECT_NEAR(r, c.want, 1e-6) << c.x;
    }
    float r = 0;
    // The bracket is carried from call to call, so it is reset before x goes back.
    lo = hi = 1;
    t.s->SplineEvaluate(-1, -9999, -1, xa, ya, y2, lo, hi, 4, r);
    EXPECT_EQ(r, -1.0f);
}

TEST(TSplines, EqualAbscissaeAreError82) {
    Splines t;
    const double xa[5] = {0, 0, 1, 1, 2};
    const float ya[5] = {0, 0, 1, 2, 3};
    double y2[5] = {0, 0, 0, 0, 0};
    // The message goes to standard output and not to the log stream, so it is captured there.
    testing::internal::CaptureStdout();
    int error = 0;
    try {
        t.s->SplineSecondDerivatives(xa, ya, 1, 4, y2, 1e30, 1e30);
    } catch (int e) {
        error = e;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, 82);
    EXPECT_EQ(out, "The two input coordinates 1 (index 2) \nand 1 (index 3) for the 1-D-Splineevaluation are the same!\n");
}
