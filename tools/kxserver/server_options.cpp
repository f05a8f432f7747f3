/*
 * Turns a kxserver command line into KXServerOptions and supplies the usage text.
 * ParseServerOptions walks argv once, splits a --name=value argument at its first '=', and
 * dispatches on the name. Flags go through flag, and value options go through takeValue and then a
 * parser from the anonymous namespace; a parser failure becomes a bad-value message. Every parser
 * rests on ParseNumber, which accepts only plain decimal digits up to a given maximum. Options are
 * written into the caller's struct as they are read, so an error returns with the earlier options
 * already applied.
 */
#include "tools/kxserver/server_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Parses a whole decimal number no greater than max; no sign, no trailing text.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
    // Checking the first byte rejects what strtoull would otherwise skip or accept, namely leading
    // whitespace and a sign, so " 5", "+5" and "-1" all fail.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    // strtoull reports overflow only through errno (ERANGE), so errno is cleared first; a stale
    // nonzero value would reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    // Trailing text such as "12x" leaves end on the 'x' and fails. value is written even when
    // false is returned.
    return errno == 0 && *end == '\0' && value <= max;
}

bool ParseVersion(const std::string& text, ZTVERSIONINFO& version) {
    std::size_t dot1 = text.find('.');
    std::size_t dot2 = dot1 == std::string::npos ? dot1 : text.find('.', dot1 + 1);
    if (dot2 == std::string::npos) {
        return false;
    }
    unsigned long long major, minor, build;
    if (!ParseNumber(text.substr(0, dot1), 0xFF, major) ||
        !ParseNumber(text.substr(dot1 + 1, dot2 - dot1 - 1), 0xFF, minor) ||
        !ParseNumber(text.substr(dot2 + 1), 0xFFFF, build)) {
        return false;
    }
    // version is assigned only after all three parts pass, so a failed parse leaves the caller's
    // value unchanged.
    version = ZTVERSIONINFO(static_cast<unsigned char>(major), static_cast<unsigned char>(minor),
                            static_cast<unsigned short>(build));
    return true;
}

bool ParseIdList(const std::string& text, std::vector<DWORD>& ids) {
    // Clearing first means a repeated --tables replaces the list. A bad list leaves the ids read
    // before the bad item.
    ids.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        unsigned long long id;
        // For the last item comma is npos, and substr clamps the oversized length to the rest of
        // the string. An empty item, as in "1,,2" or "1,", fails.
        if (!ParseNumber(text.substr(start, comma - start), 0xFFFFFFFF, id)) {
            return false;
        }
        ids.push_back(static_cast<DWORD>(id));
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

}  // namespace

const char* ServerUsage() {
    return "usage: kxserver [options]\n"
           "  --port N               listening port (default 0: the system picks one)\n"
           "  --check-type           packets carry the type marker (clients must agree)\n"
           "  --version A.B.C        accept only clients of this version\n"
           "  --checksum N           accept only clients with this table checksum\n"
           "  --latency-interval MS  milliseconds between latency probes (default 1000, 0: "
           "none)\n"
           "  --echo                 send every host message back to its sender\n"
           "  --tables ID,ID,...     accept table messages only for these table ids\n"
           "  --max-rows N           most rows kept over all tables (default 100000)\n"
           "  --quiet                no log lines\n"
           "  --help                 this text\n"
           "Signals: SIGUSR1 prints a statistics line; SIGINT and SIGTERM stop the server.\n";
}

EServerOptionsParse ParseServerOptions(int argc, const char* const* argv, KXServerOptions& options,
                                       std::string& message) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool bInlineValue = false;
        std::size_t eq = name.find('=');
        // Only names that start with "--" are split, so "--port=80" gives name "--port" and value
        // "80", while "-h=1" stays whole and is reported as unknown.
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            bInlineValue = true;
        }
        auto flag = [&](bool& target) {
            if (bInlineValue) {
                message = name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        // A separate value is the next argument, whatever it looks like: "--port --echo" consumes
        // "--echo" and fails as a bad port. i is advanced so the loop skips the consumed value.
        auto takeValue = [&]() {
            if (bInlineValue) {
                return true;
            }
            if (i + 1 >= argc) {
                message = name + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto bad = [&]() {
            message = "bad value for " + name + ": '" + value + "'";
            return EServerOptionsParse::error;
        };
        unsigned long long number;
        // Help returns at once, so later arguments are never examined.
        if (name == "--help" || name == "-h") {
            return EServerOptionsParse::help;
        } else if (name == "--check-type") {
            if (!flag(options.bCheckType)) {
                return EServerOptionsParse::error;
            }
        } else if (name == "--echo") {
            if (!flag(options.bEcho)) {
                return EServerOptionsParse::error;
            }
        } else if (name == "--quiet") {
            if (!flag(options.bQuiet)) {
                return EServerOptionsParse::error;
            }
        } else if (name == "--port") {
            if (!takeValue()) {
                return EServerOptionsParse::error;
            }
            if (!ParseNumber(value, 65535, number)) {
                return bad();
            }
            options.nPort = static_cast<unsigned int>(number);
        } else if (name == "--version") {
            if (!takeValue()) {
                return EServerOptionsParse::error;
            }
            if (!ParseVersion(value, options.version)) {
                return bad();
            }
            options.bCheckVersion = true;
        } else if (name == "--checksum") {
            if (!takeValue()) {
                return EServerOptionsParse::error;
            }
            if (!ParseNumber(value, 0xFFFFFFFF, number)) {
                return bad();
            }
            options.dwChecksum = static_cast<DWORD>(number);
            options.bCheckChecksum = true;
        } else if (name == "--latency-interval") {
            if (!takeValue()) {
                return EServerOptionsParse::error;
            }
            if (!ParseNumber(value, 0x7FFFFFFF, number)) {
                return bad();
            }
            options.dwLatencyIntervalMs = static_cast<DWORD>(number);
        } else if (name == "--tables") {
            if (!takeValue()) {
                return EServerOptionsParse::error;
            }
            if (!ParseIdList(value, options.tableIds)) {
                return bad();
            }
        } else if (name == "--max-rows") {
            if (!takeValue()) {
                return EServerOptionsParse::error;
            }
            if (!ParseNumber(value, 0xFFFFFFFF, number)) {
                return bad();
            }
            options.nMaxRows = static_cast<std::size_t>(number);
        } else {
            // The message quotes the whole argument, including any =value part.
            message = "unknown option '" + std::string(argv[i]) + "'";
            return EServerOptionsParse::error;
        }
    }
    return EServerOptionsParse::ok;
}
