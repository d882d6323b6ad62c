#pragma once
// Compiles the symbols of a control file into the copy that every reader opens:
// "$set" definitions are collected and dropped, every "$" token is replaced by its value,
// "//" joins are removed and "#" comments are cut.

#include <iosfwd>
#include <string>
#include <vector>

class SymbolCompiler {
public:
    struct Symbol {
        std::string name;
        std::string value;
    };

    // The compiled file's name: the path cut at the last "." of its last component
    // (not its first character), followed by ".$$$".
    static std::string CompiledName(const std::string& controlfile);

    // Writes the compiled file and returns its name; throws the error number on failure.
    static std::string CompileSymbols(std::ostream& log, const std::string& controlfile);

    // Filters one working line (a blank in front of the file line) with the first count symbols.
    static std::string& SubstituteSymbols(std::ostream& log, std::string& line, long lineno,
                                          const std::vector<Symbol>& symbols, std::size_t count);
};
