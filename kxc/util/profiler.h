#ifndef KXC_UTIL_PROFILER_H_
#define KXC_UTIL_PROFILER_H_

// CProfiler measures how long an operation takes, in milliseconds of the system tick count
// (GetTickCount), and, if asked, appends one line per measurement to the text file named
// by CProfiler::LogFileName:
//
//     <operation> took <seconds, two decimals> seconds.\r\n
//
// Start names the operation and takes the start tick; Stop gives the milliseconds since
// then (tick differences wrap safely at 32 bits) and writes the line when logging is on.
//
// Failure: when the log file cannot be opened (or another profiler holds it open for
// writing at that moment) the measurement is lost and Stop returns 0; nothing else is
// reported.
//
// Thread safety: distinct objects safe; one profiler belongs to one thread at a time.
// Several profilers may log to the same file; an open that meets another's write lock
// fails at once, it does not wait. LogFileName is a plain process-wide string: change it
// only while no profiler is in Stop.

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class KXC_API CProfiler {
public:
    enum ELogOptions {
        LOG_NONE = 0,    // Stop writes nothing
        LOG_TOFILE = 1,  // Stop appends its line to LogFileName (so does any other non-zero)
    };

    explicit CProfiler(ELogOptions options = LOG_NONE);
    CProfiler(const CProfiler&) = default;
    CProfiler& operator=(const CProfiler&) = default;
    virtual ~CProfiler();

    // Takes the start tick and names the operation: at most 99 characters of `operation`,
    // or "The operation" when it is null.
    void Start(const char* operation);

    // Milliseconds since Start, truncated; 0 when logging is on and the file cannot be
    // opened.
    unsigned long Stop();

    // The log file, relative to the current directory unless a path is given. Initially
    // "profiler.log".
    static CString LogFileName;

    DWORD m_dwStartTick = 0;
    char m_szOperation[100] = {};
    ELogOptions m_eLogOptions;
};

#endif  // KXC_UTIL_PROFILER_H_
