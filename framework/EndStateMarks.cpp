#include "framework/EndStateMarks.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <utility>

#include "framework/ContentMark.h"
#include "framework/LineReader.h"
#include "framework/LogLine.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"

namespace {

struct Marked {
    std::size_t size = 0;
    std::string mark;
};

// By absolute path. Written only while start-up reads nothing else.
std::map<std::string, Marked> g_files;
std::string g_source;

}  // namespace

bool EndStateMarks::Load(const std::string& marksfile, std::ostream& log) {
    Clear();
    StorageReader beside;
    if (!beside.OpenBeside(marksfile, log, "end state files")) return false;
    std::string text;
    std::string reason;
    if (!LineReader::ReadFile(marksfile, text, reason)) {
        LogLine(log) << "error reading end state files " << marksfile << reason << "\n";
        throw 71;
    }
    const std::string folder = marksfile.substr(0, DirectoryPartLength(marksfile));
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    std::map<std::string, Marked> files;
    for (int n = 2; std::getline(in, line); ++n) {
        std::istringstream fields(line);
        Marked m;
        std::string name;
        const bool read = static_cast<bool>(fields >> m.size >> m.mark) && m.mark.size() == 16 &&
                          fields.get() == ' ' && std::getline(fields, name) && !name.empty();
        if (!read || name.starts_with('/')) {
            LogLine(log) << "error reading end state files " << marksfile << " in line " << n << ": " << line << "\n";
            throw 71;
        }
        files[AbsolutePath(folder + name)] = m;
    }
    g_files = std::move(files);
    g_source = marksfile;
    return true;
}

void EndStateMarks::Clear() {
    g_files.clear();
    g_source.clear();
}

void EndStateMarks::Check(const std::string& path, std::ostream& log) {
    if (g_files.empty()) return;
    const auto it = g_files.find(AbsolutePath(path));
    if (it == g_files.end()) return;
    std::string content;
    // One that cannot be read is left to its reader, which says why.
    if (!FileContent(path, content)) return;
    if (content.size() == it->second.size && ContentMark(content) == it->second.mark) return;
    LogLine(log) << "error reading " << path << ": it is not of the end state that " << g_source
                 << " lists (a file of another state, or changed since)\n";
    throw 71;
}
