/*
 * Times one operation per object between Start and Stop from the millisecond tick count. Start
 * keeps the start tick and a bounded copy of the name in the object, so Stop must follow Start on
 * the same object. Stop formats a seconds line from the difference and, unless logging is off,
 * appends it to the shared log file.
 */
#include "kxc/util/profiler.h"

#include <cstdio>
#include <cstring>

#include "kxc/platform/clock.h"
#include "kxc/platform/file.h"

CString CProfiler::LogFileName("profiler.log");

CProfiler::CProfiler(ELogOptions options) : m_eLogOptions(options) {}

CProfiler::~CProfiler() = default;

void CProfiler::Start(const char* operation) {
    m_dwStartTick = GetTickCount();
    std::snprintf(m_szOperation, sizeof(m_szOperation), "%s",
                  operation != nullptr ? operation : "The operation");
}

unsigned long CProfiler::Stop() {
    // Unsigned subtraction first, so a measurement across the tick count's wrap is right.
    const double elapsed = static_cast<DWORD>(GetTickCount() - m_dwStartTick);
    // The name is at most 99 characters, so the line always fits.
    char line[160];
    const int nLength = std::snprintf(line, sizeof(line), "%s took %.2f seconds.\r\n",
                                      m_szOperation, elapsed * 0.001);
    if (m_eLogOptions != LOG_NONE) {
        CFile file;
        if (!file.Open(LogFileName, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite |
                                        CFile::shareDenyWrite)) {
            // Returning here throws the measurement away, and the formatted line is never written.
            return 0;
        }
        file.SeekToEnd();
        file.Write(line, static_cast<UINT>(nLength));
        file.Close();
    }
    // elapsed holds a whole DWORD, so the cast gives back the exact tick difference.
    return static_cast<unsigned long>(elapsed);
}
