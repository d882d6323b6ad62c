#pragma once
// Runs a table reader on a control file written into a temporary directory and keeps what it
// printed and the error number it threw.

#include <fstream>
#include <functional>
#include <string>

#include "support/TestModelObject.h"

namespace tabletest {

struct TableRun {
    int error = 0;
    std::string out;
};

// Writes text as the control file "ctl" of a fresh temporary directory, opens it in a test
// object and runs body on that object.
inline TableRun RunOnControlFile(const std::string& text, const std::function<void(TestModelObject&)>& body) {
    TempDir dir;
    std::ofstream("ctl", std::ios::binary) << text;
    TestModelObject o(2, 2);
    o.OpenControlFile("ctl");
    TableRun run;
    try {
        body(o);
    } catch (int e) {
        run.error = e;
    }
    run.out = o.out.str();
    return run;
}

inline int ThrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (int e) {
        return e;
    }
    return 0;
}

}  // namespace tabletest
