#ifndef TOOLS_KXDEMO_DEMO_OPTIONS_H_
#define TOOLS_KXDEMO_DEMO_OPTIONS_H_

// KXDemoOptions: how a kxdemo run is set up, and the command line that fills it.
//
// Command line (every option that takes a value also has the form --name=value):
//   --clients N          clients to connect (default 4, 1..16)
//   --seconds N          seconds of play (default 5, 1..3600)
//   --fps N              frames per second of every client's loop (default 30, 1..200)
//   --connect HOST:PORT  use a running kxserver instead of one started in-process
//   --tcp-only           send everything on the stream channel
//   --type-check         packets carry the type marker (a kxserver given with --connect
//                        must run with --check-type too)
//   --quiet              no progress lines, only the report
//   --help               usage
//
// Thread safety: plain values; ParseDemoOptions touches nothing else.

#include <string>

struct KXDemoOptions {
    static constexpr int k_nMaxClients = 16;
    static constexpr int k_nMaxSeconds = 3600;
    static constexpr int k_nMaxFps = 200;

    int nClients = 4;
    int nSeconds = 5;
    int nFps = 30;
    // Empty host: start the reference server in this process on a loopback port.
    std::string connectHost;
    unsigned int nConnectPort = 0;
    bool bTcpOnly = false;
    bool bTypeCheck = false;
    bool bQuiet = false;
};

enum class EDemoOptionsParse {
    ok,     // options filled
    help,   // --help given: print DemoUsage and exit successfully
    error,  // message says what is wrong
};

// Fills options from argv[1..argc-1], starting from the values options already holds.
EDemoOptionsParse ParseDemoOptions(int argc, const char* const* argv, KXDemoOptions& options,
                                   std::string& message);

// The usage text, ending in a newline.
const char* DemoUsage();

#endif  // TOOLS_KXDEMO_DEMO_OPTIONS_H_
