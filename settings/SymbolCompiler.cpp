#include "settings/SymbolCompiler.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>

#include "framework/StringHelpers.h"

namespace {

constexpr std::size_t kMaxReplacements = 100000;
const char* const kRule = "\n-----------------------------------------------------------\n";

bool IsTokenEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every line of the file with its line end (the last one may have none).
bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) return false;
    const std::string text = all.str();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.emplace_back(text, pos, end - pos);
        pos = end;
    }
    return true;
}

std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

bool IsPlainNumber(const std::string& value) {
    for (const char* special : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (value.find(special) != std::string::npos) return true;
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return end != value.c_str() && *end == '\0';
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string SymbolCompiler::CompiledName(const std::string& controlfile) {
    const std::size_t dir = DirectoryPartLength(controlfile);
    const std::size_t dot = controlfile.find_last_of('.');
    if (dot != std::string::npos && dot > dir) return controlfile.substr(0, dot) + ".$$$";
    return controlfile + ".$$$";
}

std::string& SymbolCompiler::SubstituteSymbols(std::ostream& log, std::string& line, long lineno,
                                               const std::vector<Symbol>& symbols, std::size_t count) {
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) {
        if (hash == 0) {
            line.clear();
        } else {
            line.resize(hash);
            line[hash - 1] = '\n';
        }
    }
    if (line.find("$set") != std::string::npos) return line;
    std::size_t dollar;
    std::size_t replaced = 0;
    while ((dollar = line.find('$')) != std::string::npos) {
        std::size_t end = dollar + 1;
        while (end < line.size() && !IsTokenEnd(line[end])) ++end;
        const std::size_t join = line.find("//", dollar);
        if (join != std::string::npos && join < end) end = join;
        const std::string token = line.substr(dollar, end - dollar);
        const Symbol* found = nullptr;
        for (std::size_t i = 0; i < count && i < symbols.size(); ++i)
            if (symbols[i].name == token) {
                found = &symbols[i];
                break;
            }
        // A value that brings its own symbol back (possible only through "$set" in a value)
        // would never end: it counts as undefined.
        if (found == nullptr || ++replaced > kMaxReplacements) {
            log << kRule << "\npossible error in control file!\n\n"
                << "undefied symbol at line " << lineno << ":\n"
                << line << "\n"
                << kRule;
            throw 17;
        }
        line.replace(dollar, end - dollar, found->value);
    }
    std::size_t join;
    while ((join = line.find("//")) != std::string::npos) line.erase(join, 2);
    return line;
}

std::string SymbolCompiler::CompileSymbols(std::ostream& log, const std::string& controlfile) {
    log << "compiling symbols in control file " << controlfile << "\n";
    std::vector<std::string> lines;
    if (!ReadLines(controlfile, lines)) {
        log << "error opening " << controlfile << "\n";
        throw 28;
    }
    const std::string compiled = CompiledName(controlfile);
    if (SameFile(controlfile, compiled)) {
        log << "error opening " << compiled << "\n";
        throw 28;
    }

    // Pass 1: the definitions, each value substituted with the symbols defined before it.
    std::vector<Symbol> symbols;
    long lineno = 0;
    for (const std::string& fileline : lines) {
        ++lineno;
        if (!fileline.empty() && fileline[0] == '#') continue;
        const std::string working = " " + fileline;
        if (working.find("$set") == std::string::npos) continue;
        const std::vector<std::string> tok = Tokens(working);
        if (tok.size() < 4) {
            log << "\n------------------------ WARNING --------------------------\n"
                << "\npossible error in control file!\n\n"
                << "incomplete symbol definition at line " << lineno << " is ignored:\n"
                << fileline << (fileline.empty() || fileline.back() != '\n' ? "\n" : "") << kRule;
            continue;
        }
        std::string value = tok[3];
        SubstituteSymbols(log, value, lineno, symbols, symbols.size());
        if (!IsPlainNumber(value)) {
            for (const Symbol& s : symbols)
                if (s.value == value)
                    log << "\n------------------------ WARNING --------------------------\n"
                        << "\npossible error in control file!\n\n"
                        << "content of symbol " << s.name << " is the same as symbol " << tok[1] << ", \n (what is: "
                        << value << ").\n"
                        << "this may leed to collusions!\n"
                        << kRule;
        }
        symbols.push_back(Symbol{tok[1], value});
    }

    // Pass 2: every line filtered with the whole table; definitions from the first column dropped.
    std::string out;
    lineno = 0;
    for (const std::string& fileline : lines) {
        ++lineno;
        std::string working = " " + fileline;
        SubstituteSymbols(log, working, lineno, symbols, symbols.size());
        if (working.size() > 1 && working[1] == '$') continue;
        out.append(working, 1, std::string::npos);
    }
    std::FILE* f = std::fopen(compiled.c_str(), "wb");
    if (f == nullptr) {
        log << "error opening " << compiled << "\n";
        throw 28;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !written) {
        log << "error closing " << compiled << "\n";
        throw 11;
    }
    return compiled;
}
