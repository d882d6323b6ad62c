#pragma once
// Base of every object that reads the control file and works on grids: control-file
// sections and values, the grid pool, grid and stack files, per-step grid aggregation.

#include <iosfwd>
#include <string>

#include "framework/BlockMatrix.h"
#include "framework/ControlFile.h"
#include "framework/GridGeometry.h"
#include "framework/GridStatistics.h"
#include "framework/ModelDate.h"
#include "framework/RowRange.h"
#include "framework/gridpool.h"
#include "framework/memory_handling.h"
#include "framework/zoneinfo.h"

class GridFile;

class modelobject : public memory_handling {
public:
    modelobject(std::ostream& log, const std::string& controlfilename);
    ~modelobject() override;

    virtual void AppendToLogFile(const std::string& text);
    // The same with the caller's message for a log file that cannot be opened (error 61).
    void AppendToLogFile(const std::string& text, const std::string& openerror);
    virtual void SetEndDate(long year, long month, long day, long hour);
    virtual void SetReportInterval(int interval) { reportinterval = interval; }
    virtual int GetReportInterval() const { return reportinterval; }
    virtual float GetTimeShiftHours() const { return timeshift_hours; }
    // The control file that the object reads (for the settings, the compiled one once compiled).
    const std::string& GetControlFilePath() const { return controlfilepath; }

    virtual int FindGrid(const std::string& name) const;
    virtual int FindGridOrFail(const std::string& name) const;
    virtual int FindGridOfThree(const std::string& p, const std::string& q, const std::string& r) const;
    virtual int FindGridOfFour(const std::string& p, const std::string& q, const std::string& r,
                               const std::string& s) const;

    [[noreturn]] virtual void ControlFileError(const std::string& key, const std::string& suffix) const;
    // A value that was read but lies outside what its line allows (rule: "above 0"): the
    // control-file error with the value, 17.
    [[noreturn]] void ControlFileRangeError(const std::string& key, double value, const std::string& rule) const;
    [[noreturn]] virtual void WriteError(const std::string& path, int error) const;
    // Writes text whole as the file path, kept back with the files of the run's end while they
    // are kept; a failure is WriteError's 18.
    void WriteEndOfRunText(const std::string& path, const std::string& text) const;
    [[noreturn]] virtual void ReadError(const std::string& path, int error) const;

    // One positional value: the target's type selects the conversion, the format is what the
    // report shows. After the value the rest of the line goes into linebuf. Returns 1.
    int ReadValue(ControlFile& file, const char* format, int& target, const std::string& key, std::string& linebuf);
    int ReadValue(ControlFile& file, const char* format, long& target, const std::string& key, std::string& linebuf);
    int ReadValue(ControlFile& file, const char* format, float& target, const std::string& key, std::string& linebuf);
    int ReadValue(ControlFile& file, const char* format, double& target, const std::string& key, std::string& linebuf);
    int ReadValue(ControlFile& file, const char* format, std::string& target, const std::string& key,
                  std::string& linebuf);
    // Two values of one line (for example a file name and a code). Returns 2.
    template <class A, class B>
    int ReadTwoValues(ControlFile& file, const char* format, A& first, B& second, const std::string& key,
                      std::string& linebuf);
    virtual bool FindSection(const std::string& text, bool mustexist);

    virtual void ResetStatistics(double nodata) { statistics.Reset(nodata); }
    virtual void AddToStatistics(double value, float weight) { statistics.Add(value, weight); }
    virtual GridStatistics::Result GetStatistics() const { return statistics.Get(); }

    virtual int ReadStackGrid(const std::string& path, FloatArray3D& target);
    virtual void ReadGrid(const std::string& path, FloatMatrix& target, int fillmode, bool allocate, bool verbose);
    virtual void WriteStackGrid(const std::string& path, const FloatArray3D& stack, int layers);
    virtual void WriteFloatGrid(const std::string& path, FloatMatrix& grid);
    virtual void WriteDoubleGrid(const std::string& path, DoubleMatrix& grid);

    virtual void WriteGridinfoStack(int k);
    virtual void UpdateGridinfoAggregates(int k);
    virtual void RegisterGrid(int k, const std::string& filename, FloatMatrix* grid, FloatArray3D* stack,
                              int layers, const std::string& name, int code);
    virtual void ReleaseGridinfoEntry(int k);
    static double Interpolate(double x0, double y0, double x1, double y1, double x);

    virtual void SetStatus(int s) { status = s; }
    int GetStatus() const { return status; }
    virtual void ReleaseMemory();

    // Writes a registered grid once now under its file name (derived start-up grids).
    void WriteEntryOnce(int k);
    // Output name of a registered name: pattern applied to the base up to its first '.',
    // formed inside the last path component.
    static std::string AggregateFileName(const std::string& registered, const char* pattern, long a, long b, long c,
                                         int maxcut = -1);
    // The output names of a pool entry: its grid and its stack under dated names (write codes 2
    // and 5), its minimum and maximum, and its sum or mean by sum mode 1..8 (empty for others),
    // yy being the year modulo 100.
    static std::string DatedGridName(const std::string& filename, long month, long day, long hour);
    static std::string DatedStackName(const std::string& filename, long month, long day, long hour);
    static std::string MinimumFileName(const std::string& filename);
    static std::string MaximumFileName(const std::string& filename);
    static std::string SumFileName(const std::string& filename, int summode, long yy, long month, long day);

    const std::string& GetObjectName() const { return objectname; }
    long GetEndDateNumber() const { return enddatenumber; }
    ControlFile& GetControlFile() { return controlfile; }
    std::ostream& GetLog() const { return log; }
    gridpool* GetGridPool() const { return pool; }
    const GridGeometry& GetGeometry() const { return geometry; }

protected:
    std::ostream& LogStream() const override { return log; }
    const std::string& ObjectName() const override { return objectname; }

    // A cell of a row's range whose zone value lies above nodata.
    bool IsValidCell(long row, long col) const;
    bool IsOutputDue(const gridinfo& e) const;
    bool IsEndOfRun() const { return ModelDate::Number(current) >= enddatenumber; }
    long DatedNameHour() const { return substep >= 0 ? 10 * current.hour + substep : current.hour; }
    GridFile MakeGridFile();

    int status = 0;
    std::ostream& log;
    std::string objectname;
    float min_to_int_end = 0;
    float timeshift_hours = 0;
    int days_per_month[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::string linebuffer;
    std::string linebuffer2;
    std::string controlfilepath;
    ControlFile controlfile;
    GridStatistics statistics;
    GridGeometry geometry;
    FloatMatrix* relcellarea = nullptr;

    // The zone set (owned by the settings object or by a submodel that builds its own).
    zoneinfo* zonetable = nullptr;
    int* zonecodemap = nullptr;
    RowRange* rowrange = nullptr;
    int nzones = 0;
    int maxzonecode = 0;

    Date current;
    Date startdate;
    Date enddate;
    long enddatenumber = 0;

    gridpool* pool = nullptr;
    int reportinterval = 0;
    // A sub-step of the current step being aggregated (-1: none): dated grid names carry the hour
    // number 10 x hour + sub-step, and sums and means close only with the step itself.
    int substep = -1;

private:
    // One step of UpdateGridinfoAggregates; for a stack (asstack) the stack alone takes the
    // entry's file name.
    void UpdateAggregates(int k, bool asstack);
    template <class T>
    int ReadNumber(ControlFile& file, const char* format, T& target, const std::string& key, std::string& linebuf);
    int ScanOne(ControlFile& file, int& target, int base = 10);
    int ScanOne(ControlFile& file, long& target);
    int ScanOne(ControlFile& file, float& target);
    int ScanOne(ControlFile& file, double& target);
    int ScanOne(ControlFile& file, std::string& target);
    [[noreturn]] void ReadValueFailure(ControlFile& file, const char* format, int count, const void* target,
                                       const std::string& key, const std::string& linebuf);
    int ScanPoolFor(const std::string& name) const;
};

template <class A, class B>
int modelobject::ReadTwoValues(ControlFile& file, const char* /*format*/, A& first, B& second,
                               const std::string& key, std::string& linebuf) {
    int count = ScanOne(file, first);
    if (count == 1) count += ScanOne(file, second) == 1 ? 1 : 0;
    if (count != 2) ControlFileError(key, objectname);
    file.ReadRestOfLine(linebuf);
    return 2;
}
