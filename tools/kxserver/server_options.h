#ifndef TOOLS_KXSERVER_SERVER_OPTIONS_H_
#define TOOLS_KXSERVER_SERVER_OPTIONS_H_

// KXServerOptions: what a kxserver is started with, and the command line that fills it.
//
// Command line (every option also has the form --name=value):
//   --port N               listening port; 0 (default) lets the system pick one
//   --check-type           packets carry the type marker (both ends must agree)
//   --version A.B.C        accept only clients that send this version record
//   --checksum N           accept only clients that send this table checksum
//   --latency-interval MS  milliseconds between latency probes (default 1000, 0: none)
//   --echo                 send every host message back to its sender
//   --tables ID,ID,...     accept table messages only for these table ids (default: any)
//   --max-rows N           most rows kept over all tables (default 100000)
//   --quiet                no log lines, only the port and the summary
//   --help                 usage
//
// Thread safety: plain values; ParseServerOptions touches nothing else.

#include <cstddef>
#include <string>
#include <vector>

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/win_types.h"

struct KXServerOptions {
    unsigned int nPort = 0;
    bool bCheckType = false;
    // A client whose version record differs is refused (reply 0) when bCheckVersion is set.
    bool bCheckVersion = false;
    ZTVERSIONINFO version;
    // A client whose table checksum differs is refused when bCheckChecksum is set.
    bool bCheckChecksum = false;
    DWORD dwChecksum = 0;
    DWORD dwLatencyIntervalMs = 1000;  // 0: no probing
    bool bEcho = false;
    std::vector<DWORD> tableIds;  // empty: every table id is accepted
    std::size_t nMaxRows = 100000;
    bool bQuiet = false;
};

enum class EServerOptionsParse {
    ok,     // options filled
    help,   // --help given: print ServerUsage and exit successfully
    error,  // message says what is wrong; options are partly filled
};

// Fills options from argv[1..argc-1], starting from the values options already holds.
EServerOptionsParse ParseServerOptions(int argc, const char* const* argv, KXServerOptions& options,
                                       std::string& message);

// The usage text, ending in a newline.
const char* ServerUsage();

#endif  // TOOLS_KXSERVER_SERVER_OPTIONS_H_
