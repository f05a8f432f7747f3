/*
 * Turns kxdemo's argv into a KXDemoOptions and supplies the usage text. Each argument starting
 * with "--" is split at its first '='. The name is matched against the flag table, then the number
 * table, then --connect, and a missing value comes from the next argument. Numbers go through
 * ParseBounded and the endpoint through ParseEndpoint. The first error stops parsing with a
 * message.
 */
#include "tools/kxdemo/demo_options.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A whole decimal number in [min, max]: digits only, no sign, nothing after it.
bool ParseBounded(const std::string& text, long min, long max, long& value) {
    // Digits only, so "-5", "+5" and " 5" fail. Ten digits at most keeps strtoll well inside long
    // long. "0030" gives 30.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // errno is cleared first so that only this strtoll's range error can set it.
    if (errno != 0 || v < min || v > max) {
        return false;
    }
    value = static_cast<long>(v);
    return true;
}

// HOST:PORT, split at the last colon; the host must not be empty and the port not 0.
bool ParseEndpoint(const std::string& text, std::string& host, unsigned int& port) {
    // The split is at the last colon, so a host with colons keeps them: "::1:8000" gives host
    // "::1" and port 8000. A leading colon means an empty host, and port 0 fails the 1..65535
    // bound.
    const std::size_t colon = text.rfind(':');
    long number = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseBounded(text.substr(colon + 1), 1, 65535, number)) {
        return false;
    }
    host = text.substr(0, colon);
    port = static_cast<unsigned int>(number);
    return true;
}

}  // namespace

const char* DemoUsage() {
    return "usage: kxdemo [options]\n"
           "  --clients N          clients to connect (default 4, at most 16)\n"
           "  --seconds N          seconds of play (default 5)\n"
           "  --fps N              frames per second of every client (default 30)\n"
           "  --connect HOST:PORT  use a running kxserver instead of an in-process one\n"
           "  --tcp-only           send everything on the stream channel\n"
           "  --type-check         packets carry the type marker (the server must agree)\n"
           "  --quiet              no progress lines, only the report\n"
           "  --help               this text\n"
           "Exit status: 0 when every check of the report holds, 1 when one fails, 2 for a\n"
           "bad command line.\n";
}

EDemoOptionsParse ParseDemoOptions(int argc, const char* const* argv, KXDemoOptions& options,
                                   std::string& message) {
    struct NumberOption {
        const char* name;
        long min;
        long max;
        int* target;
    };
    const NumberOption numbers[] = {
        {"--clients", 1, KXDemoOptions::k_nMaxClients, &options.nClients},
        {"--seconds", 1, KXDemoOptions::k_nMaxSeconds, &options.nSeconds},
        {"--fps", 1, KXDemoOptions::k_nMaxFps, &options.nFps},
    };
    struct FlagOption {
        const char* name;
        bool* target;
    };
    const FlagOption flags[] = {
        {"--tcp-only", &options.bTcpOnly},
        {"--type-check", &options.bTypeCheck},
        {"--quiet", &options.bQuiet},
    };

    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool bHasValue = false;
        const std::size_t eq = name.find('=');
        // Only "--" arguments are split, so "-h=1" stays whole and is reported as unknown.
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            bHasValue = true;
        }
        // Help returns at once; arguments after it are never looked at.
        if (name == "--help" || name == "-h") {
            return EDemoOptionsParse::help;
        }
        const FlagOption* flag = nullptr;
        for (const FlagOption& f : flags) {
            // Each loop keeps the last match; the names are distinct, so at most one entry
            // matches.
            flag = name == f.name ? &f : flag;
        }
        if (flag != nullptr) {
            if (bHasValue) {
                message = name + " takes no value";
                return EDemoOptionsParse::error;
            }
            *flag->target = true;
            continue;
        }
        const NumberOption* number = nullptr;
        for (const NumberOption& n : numbers) {
            number = name == n.name ? &n : number;
        }
        if (number == nullptr && name != "--connect") {
            message = "unknown option " + name;
            return EDemoOptionsParse::error;
        }
        if (!bHasValue) {
            if (i + 1 >= argc) {
                message = name + " needs a value";
                return EDemoOptionsParse::error;
            }
            // The next argument is consumed even if it looks like an option: "--fps --quiet" takes
            // "--quiet" as the fps value and fails.
            value = argv[++i];
        }
        long v = 0;
        const bool bGood = number != nullptr
                               ? ParseBounded(value, number->min, number->max, v)
                               : ParseEndpoint(value, options.connectHost, options.nConnectPort);
        if (!bGood) {
            message = "bad value for " + name + ": '" + value + "'";
            return EDemoOptionsParse::error;
        }
        // ParseEndpoint already wrote the host and port; a number is stored only after it passed
        // its bounds.
        if (number != nullptr) {
            *number->target = static_cast<int>(v);
        }
    }
    return EDemoOptionsParse::ok;
}
