#pragma once
// A test fixture for objects that write files: a fresh temporary folder per test (the working
// folder meanwhile) and a log stream for the object under test.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/TestModelObject.h"

class FolderTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    TempDir temp;
    const std::filesystem::path dir = temp.path();
    std::ostringstream log;
};
