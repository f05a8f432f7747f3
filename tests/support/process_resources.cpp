/*
 * Counts the entries under /proc/self/fd and /proc/self/task, reads VmRSS from /proc/self/status,
 * and polls any such count until it falls to a baseline or a deadline passes.
 */
#include "tests/support/process_resources.h"

#include <dirent.h>

#include <cstdio>
#include <thread>

namespace {

// Returns -1 when the directory cannot be opened. Names starting with '.' are skipped, which drops
// the "." and ".." entries.
int CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        return -1;
    }
    int n = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(dir);
    return n;  // for /proc/self/fd this includes the descriptor that reads it, every time
}

}  // namespace

int CountOpenDescriptors() { return CountEntries("/proc/self/fd"); }

int CountThreads() { return CountEntries("/proc/self/task"); }

long ResidentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return 0;
    }
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // Each status line is tried against the VmRSS pattern; if no line matches, kb stays 0.
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// The count is looked at before the deadline is checked, so it is tried at least once even with a
// zero timeout, and a drop seen on the last look still returns true.
bool SettlesAtMost(const std::function<int()>& count, int expected,
                   std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (count() <= expected) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Nothing signals a thread's leaving the task list: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
