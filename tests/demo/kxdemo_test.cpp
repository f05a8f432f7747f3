// Runs the kxdemo program briefly and checks its exit status and report.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct DemoRun {
    int nStatus;
    std::string output;
};

// Runs kxdemo with args, bounded by coreutils' timeout so a hang fails instead of
// blocking the suite.
DemoRun RunDemo(const std::string& args) {
    const std::string command =
        std::string("timeout -k 5 120 ") + KXDEMO_PATH + " " + args + " 2>&1";
    DemoRun run = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.output.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool Has(const DemoRun& run, const char* text) {
    return run.output.find(text) != std::string::npos;
}

TEST(KXDemo, ShortRunPassesEveryCheckAndReportsEachClient) {
    const DemoRun run = RunDemo("--clients 2 --seconds 2 --quiet");
    EXPECT_EQ(run.nStatus, 0) << run.output;
    for (const char* text :
         {"kxdemo report", "client 1: machine id ", "client 2: machine id ", "chat lines",
          "socket: ", "ReceiveFiltered", "ping 127.0.0.1:", "profiler: connect",
          "[ok] the tables equal the server's copy", "result: all", "duration: "}) {
        EXPECT_TRUE(Has(run, text)) << "missing '" << text << "' in\n" << run.output;
    }
    EXPECT_FALSE(Has(run, "FAILED")) << run.output;
    EXPECT_FALSE(Has(run, "t=1s")) << "--quiet prints no progress";
}

TEST(KXDemo, CommandLineAndUnreachableServer) {
    struct Case {
        const char* args;
        int nStatus;
        const char* text;
    };
    const Case cases[] = {
        {"--help", 0, "usage: kxdemo"},
        {"--clients 0", 2, "bad value for --clients"},
        // Port 1 on loopback refuses: the run must fail, and say why, not pass quietly.
        {"--clients 1 --seconds 1 --quiet --connect 127.0.0.1:1", 1,
         "[FAILED] every client connected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const DemoRun run = RunDemo(c.args);
        EXPECT_EQ(run.nStatus, c.nStatus) << run.output;
        EXPECT_TRUE(Has(run, c.text)) << run.output;
    }
}

}  // namespace
