#ifndef KXC_FUZZ_FUZZ_CHECK_H_
#define KXC_FUZZ_FUZZ_CHECK_H_

// A property that a fuzz target checks beyond the sanitizers: when it does not hold, the
// target names it and aborts, which libFuzzer and the replayer both report as a fault.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                         \
    do {                                                                              \
        if (!(condition)) {                                                           \
            fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            abort();                                                                  \
        }                                                                             \
    } while (0)

#endif  // KXC_FUZZ_FUZZ_CHECK_H_
