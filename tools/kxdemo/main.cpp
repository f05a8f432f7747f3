// kxdemo: a reference server and several game clients on loopback that exercise the whole
// library and report what happened. Usage: kxdemo --help.

#include <cstdio>
#include <string>

#include "tools/kxdemo/demo_options.h"
#include "tools/kxdemo/demo_run.h"

int main(int argc, char** argv) {
    KXDemoOptions options;
    std::string message;
    switch (ParseDemoOptions(argc, argv, options, message)) {
        case EDemoOptionsParse::help:
            fputs(DemoUsage(), stdout);
            return 0;
        case EDemoOptionsParse::error:
            fprintf(stderr, "kxdemo: %s\n%s", message.c_str(), DemoUsage());
            return 2;
        case EDemoOptionsParse::ok:
            break;
    }
    return RunDemo(options, stdout);
}
