/*
 * Writes and checks a list that ties the files of an end state together by size and content mark.
 * Text builds the list, and Load parses it strictly into a table keyed by absolute path, ending
 * with error 71 at the first line that does not fit. Check then compares a file's content with its
 * entry in that table before the file is read. The table and the name of its list are shared by
 * the whole process, while the count of open StateRead scopes belongs to each thread. Until Load
 * has succeeded, and again after Clear, Check lets every path pass.
 */
#include "framework/EndStateMarks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/ContentMark.h"
#include "framework/LineReader.h"
#include "framework/LogLine.h"
#include "framework/StorageReader.h"
#include "framework/StringHelpers.h"

namespace {

// Load accepts a first line only when "; state of " follows this text directly, so the head given
// to Text has to begin with those words for the list to be readable again.
const char* const kHead = "end state files, each as <size> <content mark> <file from this folder>";
const char* const kEnd = "end ";

// By absolute path. Written only while start-up reads nothing else.
std::map<std::string, EndStateMarks::Listed> g_files;
// Empty means that no list is loaded; Check tests this and not the table, because a valid list may
// name no files at all.
std::string g_source;
// A count and not a flag, so that the end of an inner StateRead does not end the outer one on the
// same thread.
thread_local int t_stateread = 0;

// Plain decimal digits as a run writes a size: no sign, no leading zero.
bool ReadSize(const std::string& text, std::size_t& size) {
    if (text.empty() || (text.size() > 1 && text[0] == '0') ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), size);
    // A number too large for size_t consists of digits only and passes the test above, but
    // from_chars reports it as out of range and it is refused here.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool IsMark(const std::string& text) {
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    return text.size() == 16 && std::all_of(text.begin(), text.end(), hex);
}

// The path of a name as a run names a file from the folder, or empty when a run names no file so
// ("./a", "a//b", "a/../b", an absolute path, a folder).
std::string PathOfName(const std::string& folder, const std::string& name) {
    namespace fs = std::filesystem;
    if (name.empty() || name.ends_with('/') || name.find('\0') != std::string::npos) return "";
    const fs::path base = AbsolutePath(folder);
    const fs::path path = (base / name).lexically_normal();
    const std::string leaf = path.filename().string();
    // The name must come back unchanged from the normalised path: "a//b" comes back as "a/b" and
    // is refused, while "../x" comes back as it was and is accepted, so a listed file may lie
    // outside the folder.
    if (leaf.empty() || leaf == "." || leaf == ".." || path.lexically_relative(base).string() != name) return "";
    return path.string();
}

}  // namespace

std::string EndStateMarks::Text(const std::string& head, const std::map<std::string, Listed>& files) {
    std::string text = kHead + head + "\n";
    // The name stands last because it may hold spaces: Load splits a line at its first two spaces
    // and takes the rest as the name.
    for (const auto& [name, f] : files) text += StringPrintf("%zu ", f.size) + f.mark + " " + name + "\n";
    return text + kEnd + std::to_string(files.size()) + " " + ContentMark(text) + "\n";
}

bool EndStateMarks::Load(const std::string& marksfile, std::ostream& log) {
    Clear();
    const auto refuse = [&](std::size_t line, const std::string& what) {
        LogLine(log) << "error reading end state files " << marksfile << ": line " << line << ": " << what << "\n";
        throw 71;
    };
    StorageReader beside;
    if (!beside.OpenBeside(marksfile, log, "end state files")) {
        // Only the last landing has no list, and no version writes one without its head's mark.
        struct stat st {};
        // lstat does not follow links, so a symbolic link whose target is gone counts as a list
        // that is there and is refused, not taken as missing.
        if (::lstat(marksfile.c_str(), &st) != 0 && errno == ENOENT) return false;
        refuse(1, "it carries no mark of the storage content file's state");
    }
    std::string text;
    std::string reason;
    if (!LineReader::ReadFile(marksfile, text, reason)) {
        LogLine(log) << "error reading end state files " << marksfile << reason << "\n";
        throw 71;
    }
    // Whole lines, each ended by a line end (the reader of the head has made sure of the last).
    std::vector<std::string> lines;
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        // This relies on the last line having its line end: without one, find gives npos, end + 1
        // wraps to 0 and the loop starts over without end.
        const std::size_t end = text.find('\n', at);
        starts.push_back(at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t n = 0; n < lines.size(); ++n)
        if (lines[n].find('\r') != std::string::npos)
            refuse(n + 1, "it holds a carriage return (CRLF line ends), which no run writes");
    if (!lines[0].starts_with(std::string(kHead) + "; state of "))
        refuse(1, "it is not the head of a list of end state files");

    const bool ended = lines.size() >= 2 && lines.back().starts_with(kEnd);
    // The lines between head and end line: five lines with an end line give 3 files. Without an
    // end line only the head is taken off, so a malformed last line is reported as such before the
    // missing end is.
    const std::size_t count = lines.size() - 1 - (ended ? 1 : 0);
    const std::string folder = marksfile.substr(0, DirectoryPartLength(marksfile));
    const std::string here = folder.empty() ? std::string(".") : folder;
    // The list's name without its last extension: "out/run.state" belongs to "out/run".
    const std::string storage = AbsolutePath(marksfile.substr(0, marksfile.rfind('.')));
    std::map<std::string, Listed> files;
    std::map<std::string, std::size_t> lineof;
    for (std::size_t n = 1; n <= count; ++n) {
        const std::string& line = lines[n];
        const std::size_t space1 = line.find(' ');
        const std::size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
        if (space2 == std::string::npos) refuse(n + 1, "it is not \"<size> <content mark> <file>\"");
        Listed f;
        const std::string size = line.substr(0, space1);
        f.mark = line.substr(space1 + 1, space2 - space1 - 1);
        const std::string name = line.substr(space2 + 1);
        if (!ReadSize(size, f.size)) refuse(n + 1, "the size \"" + size + "\" is not plain decimal digits");
        if (!IsMark(f.mark)) refuse(n + 1, "the content mark \"" + f.mark + "\" is not 16 hexadecimal digits");
        const std::string path = PathOfName(here, name);
        if (path.empty())
            refuse(n + 1, "\"" + name + "\" is no file named as a run names it from the list's folder");
        if (path == storage || path == AbsolutePath(marksfile))
            refuse(n + 1, "\"" + name + "\" is " + (path == storage ? "the storage content file" : "the list itself") +
                              ", which the list does not name");
        if (const auto [it, fresh] = lineof.emplace(path, n + 1); !fresh)
            refuse(n + 1, "\"" + name + "\" is listed in line " + std::to_string(it->second) + " already");
        files.emplace(path, std::move(f));
    }
    // The end line marks every line before it.
    if (!ended)
        refuse(lines.size() + 1, "the end line (\"end <number of files> <mark>\") is missing: the list is cut short");
    // The same bytes that Text marked: everything before the end line, with the line end of the
    // last entry.
    const std::string body = text.substr(0, starts.back());
    if (lines.back() != kEnd + std::to_string(count) + " " + ContentMark(body))
        refuse(lines.size(), "the end line does not fit the lines before: the list is cut short or changed");
    // Stored only after every check has passed; a refused list leaves the table empty, as Clear
    // left it at the start.
    g_files = std::move(files);
    g_source = marksfile;
    return true;
}

void EndStateMarks::Clear() {
    g_files.clear();
    g_source.clear();
}

void EndStateMarks::Check(const std::string& path, std::ostream& log) {
    if (g_source.empty()) return;
    const auto it = g_files.find(AbsolutePath(path));
    if (it == g_files.end()) {
        struct stat st {};
        // An unlisted file stops the start only if this thread is inside a StateRead and the file
        // exists; other input files pass unchecked.
        if (t_stateread == 0 || (::stat(path.c_str(), &st) != 0 && errno == ENOENT)) return;
        LogLine(log) << "error reading " << path << ": it is no file of the end state that " << g_source
                     << " lists (the run before did not write it at its end, or its line is gone)\n";
        throw 71;
    }
    std::string content;
    if (!FileContent(path, content)) {
        // One that cannot be read otherwise is left to its reader, which says why.
        if (errno != ENOENT) return;
        LogLine(log) << "error reading " << path << ": it is missing, though the end state that " << g_source
                     << " lists has it\n";
        throw 71;
    }
    // The size is compared first, so that the mark is computed only for content of the right
    // length.
    if (content.size() == it->second.size && ContentMark(content) == it->second.mark) return;
    LogLine(log) << "error reading " << path << ": it is not of the end state that " << g_source
                 << " lists (a file of another state, or changed since)\n";
    throw 71;
}

EndStateMarks::StateRead::StateRead() { ++t_stateread; }
EndStateMarks::StateRead::~StateRead() { --t_stateread; }
