#include "settings/SymbolCompiler.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "framework/AtomicFile.h"
#include "framework/ControlFile.h"
#include "framework/LineReader.h"
#include "framework/StringHelpers.h"
#include "framework/SystemReason.h"

namespace {

// Longest line that symbol substitution may produce.
constexpr std::size_t kMaxLineLength = 1048576;
const char* const kRule = "\n-----------------------------------------------------------\n";

bool IsTokenEnd(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// End of the symbol token that starts at the "$" at dollar: the next blank or line end, or a "//".
std::size_t TokenEnd(const std::string& text, std::size_t dollar) {
    std::size_t end = dollar + 1;
    while (end < text.size() && !IsTokenEnd(text[end])) ++end;
    const std::size_t join = text.find("//", dollar);
    return join != std::string::npos && join < end ? join : end;
}

[[noreturn]] void TooLong(std::ostream& log, long lineno) {
    log << kRule << "\npossible error in control file!\n\n"
        << "symbols make line " << lineno << " longer than " << kMaxLineLength << " characters\n"
        << kRule;
    throw 17;
}

// True when the value holds the symbol's own name as a token, so that replacing it never ends.
bool RefersToItself(const SymbolCompiler::Symbol& s) {
    for (std::size_t p = s.value.find('$'); p != std::string::npos; p = s.value.find('$', p + 1))
        if (s.value.compare(p, TokenEnd(s.value, p) - p, s.name) == 0) return true;
    return false;
}

// Every line of the file with its line end (the last one may have none), behind a UTF-8
// byte-order mark that an editor may have put at the head. False, with the reason, when the
// file cannot be read or a line is longer than the limit.
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& reason) {
    std::string text;
    if (!LineReader::ReadFile(path, text, reason, kMaxLineLength)) return false;
    std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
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
    // Values keep a "$" only through "$set" in them. A value that brings its own symbol back,
    // or symbols that lead back to each other at one place of the line, would never end: they
    // count as undefined. Nothing before the current "$" holds another one.
    std::size_t dollar = 0;
    std::size_t chainat = std::string::npos;
    std::vector<const Symbol*> chain;  // symbols replaced at chainat without moving on
    while ((dollar = line.find('$', dollar)) != std::string::npos) {
        const std::size_t end = TokenEnd(line, dollar);
        const Symbol* found = nullptr;
        for (std::size_t i = 0; i < count && i < symbols.size(); ++i)
            if (line.compare(dollar, end - dollar, symbols[i].name) == 0) {
                found = &symbols[i];
                break;
            }
        if (dollar != chainat) {
            chainat = dollar;
            chain.clear();
        }
        const bool cycle =
            found != nullptr && (RefersToItself(*found) || std::find(chain.begin(), chain.end(), found) != chain.end());
        if (found == nullptr || cycle) {
            log << kRule << "\npossible error in control file!\n\n"
                << "undefied symbol at line " << lineno << ":\n"
                << line << "\n"
                << kRule;
            throw 17;
        }
        chain.push_back(found);
        // The joins still in the line may take it beyond the limit until they are removed.
        if (line.size() - (end - dollar) + found->value.size() > 2 * kMaxLineLength) TooLong(log, lineno);
        line.replace(dollar, end - dollar, found->value);
    }
    // Every "//" removed, in one pass from the first to the last.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            ++i;
            continue;
        }
        line[kept++] = line[i];
    }
    line.resize(kept);
    if (line.size() > kMaxLineLength) TooLong(log, lineno);
    return line;
}

std::string SymbolCompiler::CompileSymbols(std::ostream& log, const std::string& controlfile) {
    log << "compiling symbols in control file " << controlfile << "\n";
    std::vector<std::string> lines;
    std::string reason;
    if (!ReadLines(controlfile, lines, reason)) {
        log << "error opening " << controlfile << reason << "\n";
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
        const std::size_t hash = working.find('#');
        if (hash != std::string::npos && working[hash - 1] != ' ' && working[hash - 1] != '\t')
            log << "warning: line " << lineno
                << ": the character before \"#\" is dropped; put a blank before a comment\n";
        SubstituteSymbols(log, working, lineno, symbols, symbols.size());
        if (working.size() > 1 && working[1] == '$') continue;
        out.append(working, 1, std::string::npos);
    }
    // Written whole under a temporary name and put in place, so that a run compiling the same
    // file at the same time never reads a part of it; this run reads the text it wrote.
    AtomicFile file(compiled);
    if (!file.Open()) {
        log << "error opening " << compiled << SystemReason(errno) << "\n";
        throw 28;
    }
    const bool written = file.Write(out);
    if (!written || file.Commit() != AtomicFile::Result::kOk) {
        log << "error closing " << compiled << SystemReason(errno) << "\n";
        throw 11;
    }
    ControlFile::HoldText(compiled, out);
    return compiled;
}
