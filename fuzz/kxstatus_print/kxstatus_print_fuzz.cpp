// kxstatus's printing of a lock-status snapshot whose bytes are the input (the rest of
// the snapshot zero), as a hostile process could leave them in the shared area.
//
// Checked beyond the sanitizers: the text has exactly one line for the header, one per
// mutex within the entry count clamped to 0..30, and one per thread within each entry's
// thread count clamped the same way; each name is the name field up to its first zero
// byte, never longer than the field's 40 bytes, with every control byte shown as '?'.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/kxstatus/status_print.h"

namespace {

// The next line of text at `at` (without its newline); false at the end.
bool NextLine(const std::string& text, size_t& at, std::string& line) {
    if (at >= text.size()) {
        return false;
    }
    const size_t end = text.find('\n', at);
    FUZZ_CHECK(end != std::string::npos);  // every line ends
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
}

int Clamp(int32_t n, int max) { return n < 0 ? 0 : n > max ? max : n; }

std::string ShownName(const char (&szName)[AUTOMUTEX_NAME_SIZE]) {
    std::string name;
    for (char c : szName) {
        if (c == '\0') {
            break;
        }
        name += iscntrl(static_cast<unsigned char>(c)) ? '?' : c;
    }
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto report = std::make_unique<AUTOMUTEX_REPORT>();
    memcpy(report.get(), data, size < sizeof *report ? size : sizeof *report);

    char* buffer = nullptr;
    size_t cb = 0;
    FILE* out = open_memstream(&buffer, &cb);
    FUZZ_CHECK(out != nullptr);
    PrintStatus(out, *report);
    fclose(out);
    const std::string text(buffer, cb);
    free(buffer);

    size_t at = 0;
    std::string line;
    const int nCount = Clamp(report->nCount, AUTOMUTEX_MAX_ENTRIES);
    FUZZ_CHECK(NextLine(text, at, line));
    FUZZ_CHECK(line == "AutoMutexStatus: " + std::to_string(nCount) + " mutex(es)");
    for (int i = 0; i < nCount; ++i) {
        const AUTOMUTEX_ENTRY& entry = report->aEntries[i];
        const int nThreads = Clamp(entry.nThreads, AUTOMUTEX_MAX_THREADS);
        char head[32];
        snprintf(head, sizeof head, "mutex 0x%x '", static_cast<unsigned>(entry.hMutex));
        const std::string name = ShownName(entry.szName);
        FUZZ_CHECK(name.size() <= AUTOMUTEX_NAME_SIZE);
        FUZZ_CHECK(NextLine(text, at, line));
        FUZZ_CHECK(line == head + name + "': " + std::to_string(nThreads) + " thread(s)");
        for (int t = 0; t < nThreads; ++t) {
            FUZZ_CHECK(NextLine(text, at, line));
            FUZZ_CHECK(line == "  thread " + std::to_string(entry.aThreads[t].dwThreadId) +
                                   " count " + std::to_string(entry.aThreads[t].nLockCount));
        }
    }
    FUZZ_CHECK(at == text.size());
    return 0;
}
