#include "framework/TemporaryFiles.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Entries are never freed, only reused, so that a signal handler never reads a released name.
struct Entry {
    static constexpr int kFree = 0;
    static constexpr int kNoted = 1;
    static constexpr int kRemoving = 2;  // taken by RemoveAll
    std::atomic<int> state{kFree};
    std::string name;  // changed only while free
    const char* cname = nullptr;
    std::atomic<Entry*> next{nullptr};
};

std::atomic<Entry*> g_head{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Entry*>::is_always_lock_free,
              "a signal handler walks the entries");

std::mutex& Mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void TemporaryFiles::Note(const std::string& path) {
    std::lock_guard<std::mutex> guard(Mutex());
    Entry* e = g_head.load();
    while (e != nullptr && e->state.load() != Entry::kFree) e = e->next.load();
    if (e == nullptr) {
        e = new Entry;
        e->next.store(g_head.load());
        g_head.store(e);
    }
    e->name = path;
    e->cname = e->name.c_str();
    e->state.store(Entry::kNoted);
}

void TemporaryFiles::Forget(const std::string& path) {
    std::lock_guard<std::mutex> guard(Mutex());
    for (Entry* e = g_head.load(); e != nullptr; e = e->next.load()) {
        if (e->state.load() != Entry::kNoted || e->name != path) continue;
        int expected = Entry::kNoted;
        // Taken by RemoveAll meanwhile: the process ends, the entry stays as it is.
        e->state.compare_exchange_strong(expected, Entry::kFree);
        return;
    }
}

void TemporaryFiles::RemoveAll() noexcept {
    for (Entry* e = g_head.load(); e != nullptr; e = e->next.load()) {
        int expected = Entry::kNoted;
        if (e->state.compare_exchange_strong(expected, Entry::kRemoving)) ::unlink(e->cname);
    }
}
