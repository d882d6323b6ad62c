#pragma once
// One meteorological variable. This stand-in interpolates nothing: it is the model clock,
// stepping hour by hour from the start to the end of the model period (hour stamps 0..23 when
// the period starts at hour 0, else 1..24), and prints the variable's progress line.

#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/statinfo.h"
#include "settings/globalsettings.h"

class meteointerpol : public modelobject {
public:
    // poolindex: the pool entry for the result grid.
    meteointerpol(int& status, std::ostream& log, std::vector<statinfo>* reg, int capacity, const std::string& name,
                  const globalsettings& settings, int poolindex);

    virtual void SetWarningFlag(int flag) { warningflag = flag; }
    virtual void SetTimeShiftHours(float hours) { timeshift_hours = hours; }
    virtual void GetCurrentDate(long& hour, long& day, long& month, long& year) const;
    virtual void InterpolateTimeStep(long hour, long day, long month, long year);
    virtual void AdvanceTimeStep();
    virtual bool IsDataEnd() const { return dataend; }
    virtual void StopAtCurrentDate();
    virtual void FlushBuffers() {}
    void ReleaseMemory() override;

    int GetWarningFlag() const { return warningflag; }

private:
    int warningflag = 0;
    int resultindex = 0;
    long firsthour = 1;
    bool dataend = false;
};
