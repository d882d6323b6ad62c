#include "settings/SymbolCompiler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/TestModelObject.h"

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Compiled {
    int error = 0;
    std::string text;
    std::string log;
};

Compiled Compile(const std::string& source) {
    std::ofstream("ctl.txt", std::ios::binary) << source;
    std::ostringstream log;
    Compiled c;
    try {
        EXPECT_EQ(SymbolCompiler::CompileSymbols(log, "ctl.txt"), "ctl.$$$");
        c.text = Slurp("ctl.$$$");
    } catch (int e) {
        c.error = e;
    }
    c.log = log.str();
    return c;
}

}  // namespace

TEST(SymbolCompiler, CompiledNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ctl.txt", "ctl.$$$"},         {"run\\ctl.txt", "run\\ctl.$$$"}, {"run/ctl", "run/ctl.$$$"},
        {"run.old/ctl", "run.old/ctl.$$$"}, {".ctl", ".ctl.$$$"},          {"a.b.c", "a.b.$$$"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SymbolCompiler::CompiledName(in), out) << in;
}

TEST(SymbolCompiler, SubstitutionJoinsAndComments) {
    struct Case {
        std::string source;
        std::string compiled;
    };
    const std::vector<Case> cases = {
        {"plain 1 # comment\n# whole line\nnext\n", "plain 1\nnext\n"},
        {"3# steps\n", "\n"},
        {"$set $file = rain\n$file//.txt x\n", "rain.txt x\n"},
        {"$set $a = 5\n$set $a = 7\nv $a\n", "v 5\n"},
        {"$set $a = q\n$set $b = $a//x\n$b\n", "qx\n"},
        {"  $set $a = 1\n$a\n", "  $set $a = 1\n1\n"},
        {"a//b\nlast $x", ""},  // no symbols: any "$" is undefined
        {"$set $n = 1\nend $n", "end 1"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Compiled r = Compile(c.source);
        if (c.source.rfind("a//b", 0) == 0) {
            EXPECT_EQ(r.error, 17);
            continue;
        }
        EXPECT_EQ(r.error, 0) << c.source << r.log;
        EXPECT_EQ(r.text, c.compiled) << c.source;
        EXPECT_EQ(r.log, "compiling symbols in control file ctl.txt\n") << c.source;
    }
}

TEST(SymbolCompiler, UndefinedSymbolReport) {
    TempDir dir;
    const Compiled r = Compile("$set $file = rain\nx $file.txt\n");
    EXPECT_EQ(r.error, 17);
    EXPECT_EQ(r.log,
              "compiling symbols in control file ctl.txt\n"
              "\n-----------------------------------------------------------\n"
              "\npossible error in control file!\n\n"
              "undefied symbol at line 2:\n"
              " x $file.txt\n\n"
              "\n-----------------------------------------------------------\n");
}

TEST(SymbolCompiler, ASymbolThatReturnsItselfStops) {
    TempDir dir;
    const Compiled r = Compile("$set $set = $set\n$set $a = $set\nx $a\n");
    EXPECT_EQ(r.error, 17);
    EXPECT_NE(r.log.find("undefied symbol at line 3:\n"), std::string::npos);
}

TEST(SymbolCompiler, EqualValuesWarnAndIncompleteDefinitionsAreIgnored) {
    TempDir dir;
    const Compiled r = Compile("$set $in = /data/in\n$set $out = /data/in\n$set $bad =\n$out\n");
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text, "/data/in\n");
    EXPECT_NE(r.log.find("content of symbol $in is the same as symbol $out, \n (what is: /data/in).\n"
                         "this may leed to collusions!\n"),
              std::string::npos);
    EXPECT_NE(r.log.find("incomplete symbol definition at line 3"), std::string::npos);
}

TEST(SymbolCompiler, MissingFileAndCompilingOntoItself) {
    TempDir dir;
    std::ostringstream log;
    EXPECT_THROW(SymbolCompiler::CompileSymbols(log, "nothere.txt"), int);
    EXPECT_EQ(log.str(), "compiling symbols in control file nothere.txt\nerror opening nothere.txt\n");

    std::ofstream("run.$$$") << "x 1\n";
    log.str("");
    try {
        SymbolCompiler::CompileSymbols(log, "run.$$$");
        FAIL();
    } catch (int e) {
        EXPECT_EQ(e, 28);
    }
    EXPECT_EQ(Slurp("run.$$$"), "x 1\n");  // left as it was
}
