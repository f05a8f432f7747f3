#ifndef KXC_TESTS_SUPPORT_PROCESS_RESOURCES_H_
#define KXC_TESTS_SUPPORT_PROCESS_RESOURCES_H_

// What this process holds, read from /proc/self: open descriptors, threads and resident
// memory, for tests that prove a fault or a cycle leaves nothing behind.
//
// Threads and descriptors end a moment after the calls that end them return (a thread
// leaves the task list after its join), so a check against a baseline waits, bounded,
// for the count to come back down: SettlesAtMost.

#include <chrono>
#include <functional>

int CountOpenDescriptors();
int CountThreads();
// VmRSS in kilobytes; 0 when it cannot be read.
long ResidentKb();

// Waits at most `timeout` until count() <= expected; true when it got there.
bool SettlesAtMost(const std::function<int()>& count, int expected,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

#endif  // KXC_TESTS_SUPPORT_PROCESS_RESOURCES_H_
