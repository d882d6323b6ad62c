#pragma once
// Two-pass cubic-spline interpolation of a station mesh onto the model grid: a natural cubic
// spline along every mesh column as a function of y, evaluated at the rows of a working raster,
// then a natural cubic spline along every working row through those column values as a function
// of x. Values are marked missing with the spline missing marker.

#include <iosfwd>
#include <vector>

#include "framework/BlockMatrix.h"
#include "framework/memory_handling.h"

class TSplines : public memory_handling {
public:
    // MX, MY: the mesh nodes' coordinates (rows 1..nr from the north, columns 1..nc from the
    // west); X, Y: the cells' interpolation coordinates; zone: the zone grid. None is owned.
    TSplines(std::ostream& log, const FloatMatrix& MX, const FloatMatrix& MY, const FloatMatrix& X,
             const FloatMatrix& Y, int nr, int nc, double swx, double swy, double H, double V, double missing,
             double xll, double yll, double cellsize, long nrows, long ncols, double nodata, double theta,
             double refine, int endpoint, const FloatMatrix& zone);
    ~TSplines() override = default;
    TSplines(const TSplines&) = delete;
    TSplines& operator=(const TSplines&) = delete;

    // The extent of the mesh (from the south-west node on) and the rows and columns of the
    // working raster of cell size c that covers it; the counts as doubles, since a far station
    // makes them larger than any integer.
    struct Raster {
        double xmin, xmax, ymin, ymax, rows, cols;
    };
    // Counts below this convert to long.
    static constexpr double kLongLimit = 9223372036854775808.0;
    static Raster WorkingRaster(const FloatMatrix& MX, const FloatMatrix& MY, int nr, int nc, double swx, double swy,
                                double c);

    // Rotates (x, y) by minus a about the grid's lower-left corner.
    virtual void RotatePoint(double& x, double& y, double a) const;
    // Second derivatives y2[lo..hi] of the natural cubic spline through (x[i], y[i]), i = lo..hi.
    // Two equal consecutive abscissae throw 82.
    virtual void SplineSecondDerivatives(const double* x, const float* y, int lo, int hi, double* y2, double yp1,
                                         double ypn);
    // The spline's value at x, or f when a bracketing value lies below m + 0.01. lo and hi are
    // the bracket, kept between calls; the arrays run 1..n with an end marker at n + 1.
    virtual void SplineEvaluate(double x, double m, double f, const double* xa, const float* ya, const double* y2a,
                                int& lo, int& hi, int n, float& result);
    // The column splines' second derivatives of the mesh values MV into D.
    virtual void BuildRowSplines(const FloatMatrix& MV, FloatMatrix& D);
    // The splines evaluated on the working raster and written into target.
    virtual void BuildMeshSplines(const FloatMatrix& MV, const FloatMatrix& D, FloatMatrix& target);
    virtual void ComputeWindow();
    virtual void EvaluateOntoGrid(FloatMatrix& target);
    virtual void MarkCells();

    // For inspection.
    long WorkingRows() const { return NRw; }
    long WorkingColumns() const { return NCw; }
    bool WindowEmpty() const { return windowempty; }
    long WindowTop() const { return top; }
    long WindowBottom() const { return bottom; }
    long WindowLeft() const { return left; }
    long WindowRight() const { return right; }
    double Xmin() const { return xmin; }
    double Ymin() const { return ymin; }
    double WorkingCellSize() const { return c; }

private:
    // Working-raster position of a cell; false when it lies outside the raster.
    bool WorkingPosition(double X, double Y, long& w, long& u) const;
    bool ValidCell(long i, long j) const;
    float& Window(long w, long u) { return W[w - top + 1][u - left + 1]; }
    short& Mark(long w, long u) {
        return marks[static_cast<std::size_t>(w - top + 1) * markstride + static_cast<std::size_t>(u - left + 1)];
    }

    std::ostream& log;
    const FloatMatrix& MX;
    const FloatMatrix& MY;
    const FloatMatrix& X;
    const FloatMatrix& Y;
    const FloatMatrix& zone;
    int nr, nc;
    double swx, swy, H, V, missing;
    double xll, yll, cellsize;
    long nrows, ncols;
    double nodata, theta, refine;
    int endpoint;

    double x0 = 0, y0 = 0;  // the south-west node rotated about the lower-left corner
    double c = 0;           // working cell size
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    long NRw = 0, NCw = 0;
    long top = 0, bottom = 0, left = 0, right = 0;
    bool windowempty = true;

    FloatMatrix W;
    std::vector<short> marks;
    std::size_t markstride = 0;
    FloatMatrix RY, CX, CV;
    std::vector<double> colx, cold2;
    std::vector<float> coly;
    std::vector<double> rowx, rowd2;
    std::vector<double> work;  // the tridiagonal sweep's work array
    int klo = 1, khi = 1;
};
