/*
 * Feeds small control files to the symbol compiler and compares the compiled text, the log and the
 * thrown error number with fixed expectations. Compile writes the source as ctl.txt, runs the
 * compiler and gathers the three results in a Compiled. File names are relative, so a TempDir has
 * to exist before Compile is called: its folder is the working directory and keeps the cases
 * apart. The memory limit test runs in a forked child, so that the limit does not stay on the test
 * process.
 */
#include "settings/SymbolCompiler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "app/ChildProcess.h"
#include "framework/ControlFile.h"
#include "support/MemoryLimit.h"
#include "support/TestModelObject.h"

namespace {

// Binary mode keeps line ends as they are, so texts compare byte for byte. A missing file gives an
// empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// text stays empty when the compiler throws, because the file is read after the call; log is
// filled either way.
struct Compiled {
    int error = 0;
    std::string text;
    std::string log;
};

Compiled Compile(const std::string& source) {
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // compiler opens it.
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

// The extension is looked for in the last path component: the dot in run.old belongs to a folder,
// so .$$$ is appended. A leading dot as in .ctl starts no extension.
TEST(SymbolCompiler, CompiledNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ctl.txt", "ctl.$$$"},         {"run\\ctl.txt", "run\\ctl.$$$"}, {"run/ctl", "run/ctl.$$$"},
        {"run.old/ctl", "run.old/ctl.$$$"}, {".ctl", ".ctl.$$$"},          {"a.b.c", "a.b.$$$"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SymbolCompiler::CompiledName(in), out) << in;
}

// "//" glues a symbol to the text behind it: with $file = rain, $file//.txt gives rain.txt. The
// first definition of $a stays in force, so v $a gives 5, not 7. An indented $set line defines its
// symbol but is also copied to the output.
TEST(SymbolCompiler, SubstitutionJoinsAndComments) {
    struct Case {
        std::string source;
        std::string compiled;
    };
    const std::vector<Case> cases = {
        {"plain 1 # comment\n# whole line\nnext\n", "plain 1\nnext\n"},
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

// The name runs on through the dot: $file.txt is not $file with .txt behind it, hence undefined.
// The report counts lines of the source file.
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
    EXPECT_EQ(log.str(), "compiling symbols in control file nothere.txt\nerror opening nothere.txt: No such file or directory\n");

    // run.$$$ compiles to its own name, so writing the result would destroy the source. Error 28
    // has to come before the file is touched.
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

// The character before "#" goes along with the comment: 3# steps loses its 3 and leaves an empty
// line. A blank or tab there, or "#" in the first column, gives no warning.
TEST(SymbolCompiler, CharacterBeforeACommentIsDroppedWithAWarning) {
    struct Case {
        std::string source;
        std::string compiled;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"3# steps\n", "\n", "warning: line 1: the character before \"#\" is dropped; put a blank before a comment\n"},
        {"a 1\nb 2;# x\n", "a 1\nb 2\n", "warning: line 2: the character before"},
        {"c 3 # x\n#whole line\nd 4\t# y\n", "c 3\nd 4\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Compiled r = Compile(c.source);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.text, c.compiled) << c.source;
        // An empty warning means that none may be logged; a search for an empty string would
        // succeed on any log.
        if (c.warning.empty())
            EXPECT_EQ(r.log.find("warning"), std::string::npos) << r.log;
        else
            EXPECT_NE(r.log.find(c.warning), std::string::npos) << r.log;
    }
}

// Each round of replacement would bring up a further symbol or longer text. The limits on time and
// log size show that the compiler stops early, not after growing a huge line.
TEST(SymbolCompiler, SymbolsThatLeadBackToThemselvesStopAtOnce) {
    const std::vector<std::string> sources = {
        "$set $set = $set\n$set $a = $set\nx $a\n",
        "$set $p = $q//$set\n$set $q = $p//$set\nx $p\n",
        "$set $seta = x$seta\n$set $v = $seta\nx $v\n",
    };
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        TempDir dir;
        const auto start = std::chrono::steady_clock::now();
        const Compiled r = Compile(source);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(r.error, 17);
        EXPECT_NE(r.log.find("undefied symbol at line "), std::string::npos);
        EXPECT_LT(r.log.size(), 2000u);
    }
}

// 39 definitions that each double the value: the line would reach 2^39 characters.
TEST(SymbolCompiler, ALineGrownBeyondOneMebibyteStopsWith17UnderAMemoryLimit) {
    TempDir dir;
    std::string source = "$set $a0 = xx\n";
    for (int k = 1; k <= 39; ++k)
        source += "$set $a" + std::to_string(k) + " = $a" + std::to_string(k - 1) + "//$a" + std::to_string(k - 1) + "\n";
    source += "v $a39\n";
    std::ofstream("ctl.txt", std::ios::binary) << source;
    // The number returned by the child becomes its exit code, so 17 is what the compiler threw; 0
    // would mean that it went through.
    auto child = ChildProcess::Fork(
        [] {
            LimitAddressSpace();
            try {
                SymbolCompiler::CompileSymbols(std::cout, "ctl.txt");
            } catch (int e) {
                std::cout << std::flush;
                return e;
            }
            return 0;
        },
        dir.path());
    const auto r = child.Finish();
    EXPECT_EQ(r.exitcode, 17);
    EXPECT_NE(r.output.find("symbols make line 21 longer than 1048576 characters\n"), std::string::npos) << r.output;
}

// The compiled file is written whole under a temporary name and put in place; the readers of
// this process read the text it wrote, also when another run has compiled the file anew since.
TEST(SymbolCompiler, ReadersKeepTheTextThisRunCompiled) {
    TempDir dir;
    const Compiled c = Compile("$set $v = 1\n[value]\n$v\n");
    ASSERT_EQ(c.error, 0) << c.log;
    EXPECT_EQ(c.text, "[value]\n1\n");
    std::ofstream("ctl.$$$", std::ios::binary) << "[value]\n";  // cut short by another run
    // The same file under a relative and an absolute name: a reader that went to the disk would
    // miss the 1.
    for (const std::string& path : std::vector<std::string>{"ctl.$$$", (dir.path() / "ctl.$$$").string()}) {
        ControlFile f;
        ASSERT_TRUE(f.Open(path));
        std::string token;
        EXPECT_TRUE(f.ReadToken(token) && token == "[value]");
        EXPECT_TRUE(f.ReadToken(token) && token == "1") << path;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // no temporary left
}
