/*
 * Interpolates values on a station mesh onto the model grid with cubic splines in two passes: down
 * the mesh columns, then across each row of a finer working raster. The constructor fixes all that
 * depends on geometry alone: raster, window and marked cells. For each set of values
 * BuildRowSplines must run first, since BuildMeshSplines reads the second derivatives it leaves in
 * D. BuildMeshSplines ends by copying the working cells onto the grid.
 */
#include "meteo/TSplines.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>

namespace {
constexpr double kHalfPi = 1.570796326795;
}

TSplines::TSplines(std::ostream& logstream, const FloatMatrix& mx, const FloatMatrix& my, const FloatMatrix& x,
                   const FloatMatrix& y, int nrmesh, int ncmesh, double sw_x, double sw_y, double h, double v,
                   double miss, double x_ll, double y_ll, double cell, long rows, long cols, double nod, double th,
                   double ref, int endp, const FloatMatrix& zonegrid)
    : log(logstream), MX(mx), MY(my), X(x), Y(y), zone(zonegrid), nr(nrmesh), nc(ncmesh), swx(sw_x), swy(sw_y),
      H(h), V(v), missing(miss), xll(x_ll), yll(y_ll), cellsize(cell), nrows(rows), ncols(cols), nodata(nod),
      theta(th), refine(ref), endpoint(endp) {
    c = cellsize / refine;
    // The order matters: the raster extents and counts feed WorkingPosition, which ComputeWindow
    // needs, and the window in turn sizes W and marks before MarkCells writes to them.
    const Raster r = WorkingRaster(MX, MY, nr, nc, swx, swy, c);
    xmin = r.xmin;
    xmax = r.xmax;
    ymin = r.ymin;
    ymax = r.ymax;
    // The owner checks the size before; a raster beyond any long is not built.
    if (!(r.rows < kLongLimit && r.cols < kLongLimit)) throw 1;
    NRw = static_cast<long>(r.rows);
    NCw = static_cast<long>(r.cols);

    ComputeWindow();
    const long wr = windowempty ? 1 : bottom - top + 3;
    const long wc = windowempty ? 1 : right - left + 3;
    W = matrix(0, wr, 0, wc);
    markstride = static_cast<std::size_t>(wc) + 1;
    marks.assign(static_cast<std::size_t>(wr + 1) * markstride, 0);
    if (!windowempty) MarkCells();

    RY = matrix(0, NRw + 2, 0, nc + 2);
    CX = matrix(0, NRw + 2, 0, nc + 2);
    CV = matrix(0, NRw + 2, 0, nc + 2);
    colx.assign(static_cast<std::size_t>(nr) + 2, 0.0);
    coly.assign(static_cast<std::size_t>(nr) + 2, 0.0f);
    cold2.assign(static_cast<std::size_t>(nr) + 2, 0.0);
    rowx.assign(static_cast<std::size_t>(nc) + 2, 0.0);
    rowd2.assign(static_cast<std::size_t>(nc) + 2, 0.0);
    work.assign(static_cast<std::size_t>(std::max(nr, nc)) + 2, 0.0);
    x0 = swx;
    y0 = swy;
    RotatePoint(x0, y0, theta);
}

TSplines::Raster TSplines::WorkingRaster(const FloatMatrix& MX, const FloatMatrix& MY, int nr, int nc, double swx,
                                         double swy, double c) {
    // The extent starts at the south-west point and grows with the outer mesh lines: row 1 is the
    // northern one and row nr the southern one.
    Raster r{swx, swx, swy, swy, 0, 0};
    for (int i = 1; i <= nr; ++i) {
        r.xmin = std::min(r.xmin, static_cast<double>(MX[i][1]));
        r.xmax = std::max(r.xmax, static_cast<double>(MX[i][nc]));
    }
    for (int j = 1; j <= nc; ++j) {
        r.ymin = std::min(r.ymin, static_cast<double>(MY[nr][j]));
        r.ymax = std::max(r.ymax, static_cast<double>(MY[1][j]));
    }
    // The extent is rounded to whole working cells and one is added for the far edge: with c 50,
    // an extent of 1020 gives 20 + 1 rows and one of 1030 gives 21 + 1.
    r.rows = std::trunc((r.ymax - r.ymin) / c + 0.49999) + 1;
    r.cols = std::trunc((r.xmax - r.xmin) / c + 0.49999) + 1;
    return r;
}

// Turns the point about (xll, yll) by -a radians, clockwise for a positive a: a point due north
// turned by a quarter circle ends up due east.
void TSplines::RotatePoint(double& x, double& y, double a) const {
    const double dx = x - xll;
    const double dy = y - yll;
    const double rho = std::sqrt(dx * dx + dy * dy);
    double phi = 0;
    if (dx == 0)
        phi = dy > 0 ? kHalfPi : -kHalfPi;
    else
        phi = std::atan2(dy, dx);
    const double turned = phi - a;
    x = rho * std::cos(turned) + xll;
    y = rho * std::sin(turned) + yll;
}

// Rows count from the north, columns from the west, both from 1. With c 50 and 21 rows, a y of
// ymin + 1000 gives row 1 and ymin itself row 21; an x of xmin + 120 gives column 3.
// ComputeWindow, MarkCells and EvaluateOntoGrid share this mapping, so that the cells marked are
// the cells read.
bool TSplines::WorkingPosition(double x, double y, long& w, long& u) const {
    const double r = std::trunc((y - ymin) / c + 0.4999);
    const double q = std::trunc((x - xmin) / c) + 1;
    // Clamped as doubles, so that a far cell never overflows the conversion.
    if (!(r >= -1e9 && r <= 1e9 && q >= -1e9 && q <= 1e9)) return false;
    w = NRw - static_cast<long>(r);
    u = static_cast<long>(q);
    return w >= 1 && w <= NRw && u >= 1 && u <= NCw;
}

bool TSplines::ValidCell(long i, long j) const {
    // The margin of 0.01 keeps a stored nodata from passing through rounding.
    const double g = nodata + 0.01;
    return zone[i][j] > g && X[i][j] > g && Y[i][j] > g;
}

void TSplines::ComputeWindow() {
    // The bounds start inside out so that the first cell sets all four. With no cell found they
    // stay that way, so windowempty must be tested before they are used.
    top = NRw;
    left = NCw;
    bottom = 1;
    right = 1;
    windowempty = true;
    for (long i = 1; i <= nrows; ++i)
        for (long j = 1; j <= ncols; ++j) {
            long w = 0, u = 0;
            if (!ValidCell(i, j) || !WorkingPosition(X[i][j], Y[i][j], w, u)) continue;
            windowempty = false;
            top = std::min(top, w);
            bottom = std::max(bottom, w);
            left = std::min(left, u);
            right = std::max(right, u);
        }
    if (windowempty) return;
    // One working cell is added on each side where the raster has room.
    if (left > 1) --left;
    if (right < NCw) ++right;
    if (top > 1) --top;
    if (bottom < NRw) ++bottom;
}

void TSplines::MarkCells() {
    for (long i = 1; i <= nrows; ++i)
        for (long j = 1; j <= ncols; ++j) {
            long w = 0, u = 0;
            if (!ValidCell(i, j) || !WorkingPosition(X[i][j], Y[i][j], w, u)) continue;
            if (w < top || w > bottom || u < left || u > right) continue;
            // Marks the working cells that some grid cell will read, so that the row pass
            // evaluates no others.
            Mark(w, u) = 1;
        }
}

// Solves the tridiagonal system of a natural cubic spline over the knots lo to hi: the forward
// loop eliminates, the backward one substitutes. One or two knots get zeros, hence a constant or a
// straight line. The knots may rise or fall, as the second derivative is the same either way. For
// x 0, 1, 2 and y 0, 1, 0 the middle result is -3.
void TSplines::SplineSecondDerivatives(const double* x, const float* y, int lo, int hi, double* y2, double yp1,
                                       double ypn) {
    for (int i = lo; i < hi; ++i)
        if (x[i + 1] == x[i]) {
            std::cout << "The two input coordinates " << x[i] << " (index " << i << ") \n"
                      << "and " << x[i + 1] << " (index " << i + 1 << ") for the 1-D-Splineevaluation are the same!\n"
                      << std::flush;
            throw 82;
        }
    if (work.size() < static_cast<std::size_t>(hi) + 1) work.assign(static_cast<std::size_t>(hi) + 1, 0.0);
    double* u = work.data();
    // Both ends are natural in this system; a given end slope is not used.
    (void)yp1;
    (void)ypn;
    u[lo] = 0;
    y2[lo] = 0;
    for (int i = lo + 1; i <= hi - 1; ++i) {
        const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const double p = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / p;
        u[i] = (static_cast<double>(y[i + 1]) - y[i]) / (x[i + 1] - x[i]) -
               (static_cast<double>(y[i]) - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (6 * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[hi] = 0;
    for (int i = hi - 1; i >= lo; --i) y2[i] = y2[i] * y2[i + 1] + u[i];
}

// lo and hi carry the bracket from one call to the next, so a steady walk along the knots needs
// few steps; they must be reset when the knots change. xa must rise. An x before the first knot,
// at or past the last one, or next to a missing knot gives f.
void TSplines::SplineEvaluate(double x, double m, double f, const double* xa, const float* ya, const double* y2a,
                              int& lo, int& hi, int n, float& result) {
    while (lo > 0 && xa[lo] > x) --lo;
    while (lo < n && x >= xa[lo] && x >= xa[lo + 1]) ++lo;
    hi = lo + 1;
    while (hi <= n && x > xa[hi]) ++hi;
    const double g = m + 0.01;
    if (lo < 1 || hi > n + 1 || lo > n || hi < 2 || ya[lo] < g || ya[hi] < g || y2a[lo] < g || y2a[hi] < g) {
        result = static_cast<float>(f);
        return;
    }
    const double h = xa[hi] - xa[lo];
    if (h == 0) {
        std::cout << "The two input coordinates " << xa[lo] << " (index " << lo << ") \n"
                  << "and " << xa[hi] << " (index " << hi << ") for the 1-D-Splineevaluation are the same!\n"
                  << std::flush;
        throw 82;
    }
    const double A = (xa[hi] - x) / h;
    const double B = (x - xa[lo]) / h;
    // The straight line between the knots plus the cubic correction: knots 0 and 1 with values 0
    // and 1 and second derivatives 0 and -3 give 0.6875 at x 0.5.
    result = static_cast<float>(A * ya[lo] + B * ya[hi] + ((A * A * A - A) * y2a[lo] + (B * B * B - B) * y2a[hi]) * (h * h) / 6);
}

// Each unbroken run of present values down a mesh column gets a spline of its own, so a gap is
// never bridged; missing places get missing in D as well.
void TSplines::BuildRowSplines(const FloatMatrix& MV, FloatMatrix& D) {
    const double g = missing + 0.01;
    for (int j = 1; j <= nc; ++j) {
        int i = 1;
        while (i <= nr) {
            if (MV[i][j] < g) {
                D[i][j] = static_cast<float>(missing);
                ++i;
                continue;
            }
            const int a = i;
            while (i <= nr && !(MV[i][j] < g)) ++i;
            const int b = i - 1;
            for (int p = a; p <= b; ++p) {
                colx[static_cast<std::size_t>(p)] = MY[p][j];
                coly[static_cast<std::size_t>(p)] = MV[p][j];
            }
            SplineSecondDerivatives(colx.data(), coly.data(), a, b, cold2.data(), 1e30, 1e30);
            for (int p = a; p <= b; ++p) D[p][j] = static_cast<float>(cold2[static_cast<std::size_t>(p)]);
        }
    }
}

void TSplines::BuildMeshSplines(const FloatMatrix& MV, const FloatMatrix& D, FloatMatrix& target) {
    if (windowempty || nr < 2 || nc < 1) {
        // Nothing to spline: every cell is left to the fallback.
        for (long i = 1; i <= nrows; ++i)
            for (long j = 1; j <= ncols; ++j) target[i][j] = static_cast<float>(nodata);
        return;
    }
    const float miss = static_cast<float>(missing);
    // Column pass.
    for (int j = 1; j <= nc; ++j) {
        for (int p = 1; p <= nr; ++p) {
            const int i = nr + 1 - p;
            const std::size_t q = static_cast<std::size_t>(p);
            // The mesh rows run from north to south, so they are reversed here to give the rising
            // knots that SplineEvaluate needs. A missing y is replaced by the regular position, V
            // per row above y0.
            colx[q] = MY[i][j] > -9999 ? static_cast<double>(MY[i][j]) : y0 + (nr - i) * V;
            coly[q] = MV[i][j];
            cold2[q] = D[i][j];
        }
        const std::size_t e = static_cast<std::size_t>(nr) + 1;
        // The extra entry behind the last knot is missing in value and derivative, so that an
        // evaluation at or beyond the end yields missing.
        colx[e] = missing;
        coly[e] = miss;
        cold2[e] = missing;
        klo = khi = 1;
        int k = 2;
        // Starts one step too far north because the loop subtracts c first: row 1 lies at ymin +
        // (NRw - 1) * c and row NRw at ymin, as in WorkingPosition.
        double y = ymin + static_cast<double>(NRw) * c;
        for (long w = 1; w <= NRw; ++w) {
            y = y - c;
            RY[w][j] = static_cast<float>(y);
            // y only falls, so k, the mesh row south of it, only moves on; it stops at nr, and
            // beyond the outer rows the line is extended.
            if (k < nr && MY[k][j] > y) ++k;
            // phi is 0 at mesh row k - 1 and 1 at row k; between y 1000 and 0, a y of 750 gives
            // 0.25. The column's x at this height follows, as the mesh lines may be slanted.
            const double phi = (y - MY[k - 1][j]) / (static_cast<double>(MY[k][j]) - MY[k - 1][j]);
            CX[w][j] = static_cast<float>((1 - phi) * MX[k - 1][j] + phi * MX[k][j]);
            float v = 0;
            SplineEvaluate(y, missing, missing, colx.data(), coly.data(), cold2.data(), klo, khi, nr, v);
            CV[w][j] = v;
        }
    }
    // Row pass, inside the window only.
    const double g = missing + 0.01;
    for (long w = top; w <= bottom; ++w) {
        float* cv = CV[w];
        for (int j = 1; j <= nc; ++j) rowx[static_cast<std::size_t>(j)] = CX[w][j];
        rowx[static_cast<std::size_t>(nc) + 1] = missing;
        int j = 1;
        while (j <= nc) {
            if (cv[j] < g) {
                rowd2[static_cast<std::size_t>(j)] = missing;
                ++j;
                continue;
            }
            const int a = j;
            while (j <= nc && !(cv[j] < g)) ++j;
            // As in the columns, each run of present values is splined by itself, here against the
            // x positions where the mesh columns cross this working row.
            SplineSecondDerivatives(rowx.data(), cv, a, j - 1, rowd2.data(), 1e30, 1e30);
        }
        cv[nc + 1] = miss;
        rowd2[static_cast<std::size_t>(nc) + 1] = missing;
        klo = khi = 1;
        for (long u = left; u <= right; ++u) {
            // The evaluation lies one to two working cells east of the cells that map to u.
            const double x = xmin + static_cast<double>(u + 1) * c;
            // No grid cell reads an unmarked cell, so its old content does no harm; the marked
            // ones are written anew on every call.
            if (Mark(w, u) == 0) continue;
            float v = 0;
            SplineEvaluate(x, missing, missing, rowx.data(), cv, rowd2.data(), klo, khi, nc, v);
            Window(w, u) = v;
        }
    }
    EvaluateOntoGrid(target);
}

// Each grid cell copies the working cell it maps to, without further interpolation. Cells without
// such a working cell get nodata, while a point the splines do not cover keeps the missing value
// from SplineEvaluate.
void TSplines::EvaluateOntoGrid(FloatMatrix& target) {
    const float nod = static_cast<float>(nodata);
    for (long i = 1; i <= nrows; ++i) {
        float* t = target[i];
        for (long j = 1; j <= ncols; ++j) {
            long w = 0, u = 0;
            if (!windowempty && ValidCell(i, j) && WorkingPosition(X[i][j], Y[i][j], w, u) && w >= top &&
                w <= bottom && u >= left && u <= right)
                t[j] = Window(w, u);
            else
                t[j] = nod;
        }
    }
}
