/*
 * Writes and flushes under one mutex shared by all streams, so concurrent texts stay whole.
 */
#include "framework/LogLine.h"

#include <mutex>

namespace {
std::mutex g_loglock;
}

void LogLine::Write(std::ostream& log, const std::string& text, bool flush) {
    const std::lock_guard<std::mutex> hold(g_loglock);
    log.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (flush) log.flush();
}
