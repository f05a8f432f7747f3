// Runs the kxstatus viewer as a second process against this process's reporting mutexes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "kxc/platform/thread.h"
#include "kxc/sync/auto_mutex.h"
#include "tests/support/ipc_namespace.h"

// The process environment is copied into the child's environment.
extern char** environ;

namespace {

// exitCode is -1 when the viewer could not start or did not exit normally; output is everything it
// wrote to stdout.
struct ViewerRun {
    int exitCode;
    std::string output;
};

// Runs kxstatus with args; namespaceValue replaces KXC_IPC_NAMESPACE when not null.
ViewerRun RunViewer(const std::vector<std::string>& args, const char* namespaceValue = nullptr) {
#ifdef KXSTATUS_PATH
    // posix_spawn takes non-const char pointers, so the path and the copied args supply writable
    // buffers. They must outlive the spawn call.
    std::vector<char*> argv;
    std::string path = KXSTATUS_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        // 18 is the length of "KXC_IPC_NAMESPACE=". An existing entry is dropped only when a
        // replacement is given, so the child never sees two.
        if (namespaceValue == nullptr || strncmp(*e, "KXC_IPC_NAMESPACE=", 18) != 0) {
            envStrings.push_back(*e);
        }
    }
    if (namespaceValue != nullptr) {
        envStrings.push_back(std::string("KXC_IPC_NAMESPACE=") + namespaceValue);
    }
    std::vector<char*> envp;
    for (std::string& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) {
        return {-1, "pipe failed"};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child gets the pipe's write end as stdout and must not keep the read end open.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end so that read returns 0 once the child exits;
    // otherwise the loop below would never end.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return {-1, "spawn failed"};
    }
    ViewerRun run{-1, std::string()};
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal counts as -1, the same as a failed start.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
#else
    (void)args;
    (void)namespaceValue;
    return {-1, "no viewer"};
#endif
}

// Searching restarts one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(KxStatus, ShowsEveryMutexWithItsThreadsAndCounts) {
#ifndef KXSTATUS_PATH
    GTEST_SKIP() << "tools are not built";
#endif
    UsePrivateIpcNamespace();
    // Switched on before the mutexes are created and off again after they are destroyed, so the
    // final run sees no mutexes.
    CAutoMutex::bReportStatus = true;
    {
        CAutoMutex alpha("alpha");
        CAutoMutex beta("beta");
        alpha.Lock();
        alpha.Lock();
        alpha.Lock();
        alpha.Unlock();  // brings the area's count up to date: 2

        std::promise<DWORD> holding;
        std::promise<void> release;
        std::thread holder([&] {
            beta.Lock();
            holding.set_value(GetCurrentThreadId());
            // The wait is bounded so the holder cannot hang the test if the main thread fails
            // before release.
            release.get_future().wait_for(std::chrono::seconds(30));
            beta.Unlock();
        });
        auto holderId = holding.get_future();
        // The viewer is run only once the other thread really holds beta.
        ASSERT_EQ(holderId.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const DWORD dwHolder = holderId.get();

        const ViewerRun once = RunViewer({});
        EXPECT_EQ(once.exitCode, 0) << once.output;
        EXPECT_NE(once.output.find("AutoMutexStatus: 2 mutex(es)\n"), std::string::npos)
            << once.output;
        EXPECT_NE(once.output.find("'alpha': 1 thread(s)\n  thread " +
                                   std::to_string(GetCurrentThreadId()) + " count 2\n"),
                  std::string::npos)
            << once.output;
        EXPECT_NE(once.output.find("'beta': 1 thread(s)\n  thread " + std::to_string(dwHolder) +
                                   " count 1\n"),
                  std::string::npos)
            << once.output;

        // Asks for three reports, each with its own "2 mutex(es)" heading.
        const ViewerRun repeated = RunViewer({"-i", "1", "-n", "3"});
        EXPECT_EQ(repeated.exitCode, 0);
        EXPECT_EQ(Occurrences(repeated.output, "AutoMutexStatus: 2 mutex(es)"), 3)
            << repeated.output;

        release.set_value();
        holder.join();
        // Together with the earlier Unlock, these balance alpha's three Locks, so both mutexes are
        // free before they are destroyed.
        alpha.Unlock();
        alpha.Unlock();
    }
    CAutoMutex::bReportStatus = false;

    // After the mutexes are gone the viewer sees an empty area.
    EXPECT_NE(RunViewer({}).output.find("AutoMutexStatus: 0 mutex(es)\n"), std::string::npos);
}

TEST(KxStatus, ReportsAMissingAreaAndABadCommandLine) {
#ifndef KXSTATUS_PATH
    GTEST_SKIP() << "tools are not built";
#endif
    // Every case expects nothing on stdout. A missing area exits with 1 and a bad command line
    // with 2.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* namespaceValue;
        int exitCode;
    };
    const Case cases[] = {
        {"nobody reports in this namespace", {}, "kxstatus-test-empty", 1},
        {"unknown option", {"-x"}, nullptr, 2},
        {"interval without a value", {"-i"}, nullptr, 2},
        {"negative count", {"-i", "5", "-n", "-1"}, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ViewerRun run = RunViewer(c.args, c.namespaceValue);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.output, "");
    }
}

}  // namespace
