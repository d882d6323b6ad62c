/*
 * Reads text in chunks of 65536 bytes and checks line length as they arrive, so an overlong line
 * stops the read early. ReadLine returns one line per call from the caller's stream. ReadFile
 * opens the file itself and collects it whole, line ends included, or leaves text empty and gives
 * a reason.
 */
#include "framework/LineReader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>

#include "framework/CFile.h"
#include "framework/SystemReason.h"

LineReader::Result LineReader::ReadLine(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    char chunk[65536];
    for (;;) {
        in.getline(chunk, sizeof chunk);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (in.fail() && !in.eof() && got == sizeof chunk - 1) {
            // The chunk is full and the line goes on.
            in.clear(in.rdstate() & ~std::ios::failbit);
            line.append(chunk, got);
            if (line.size() > limit) return Result::kTooLong;
            continue;
        }
        // An empty line still counts its extracted line end, so got is 1 there; 0 means that
        // nothing was read.
        if (in.fail() && got == 0) return line.empty() ? Result::kEnd : Result::kLine;
        // Stopped at the line end (extracted and counted, not stored) or at the end of the file.
        line.append(chunk, in.eof() ? got : got - 1);
        return line.size() > limit ? Result::kTooLong : Result::kLine;
    }
}

bool LineReader::ReadFile(const std::string& path, std::string& text, std::string& reason, std::size_t limit) {
    text.clear();
    reason.clear();
    CFile f(path, "rb");
    if (!f) {
        reason = SystemReason(f.Error());
        return false;
    }
    char chunk[65536];
    std::size_t run = 0;  // characters since the last line end
    long line = 1;
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        for (const char* p = chunk; p < chunk + n;) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(chunk + n - p));
            const char* end = nl != nullptr ? static_cast<const char*>(nl) : chunk + n;
            run += static_cast<std::size_t>(end - p);
            if (run > limit) {
                text.clear();
                reason = ": line " + std::to_string(line) + " is longer than " + std::to_string(limit) + " characters";
                return false;
            }
            // run is not reset here: a line of 100000 characters that starts a chunk counts 65536
            // now and 34464 in the next.
            if (nl == nullptr) break;
            run = 0;
            ++line;
            p = end + 1;
        }
        text.append(chunk, n);
    }
    // fread returns 0 at the end and on an error alike; without this test a broken read would pass
    // as a shorter file.
    if (std::ferror(f.get()) != 0) {
        reason = SystemReason(errno);
        text.clear();
        return false;
    }
    return true;
}
