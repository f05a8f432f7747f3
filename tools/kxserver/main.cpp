// kxserver: the reference game server as a program. Listens until SIGINT or SIGTERM,
// then prints a one-line summary. SIGUSR1 prints a statistics line; SIGUSR2 calls
// DummyFunc on every joined client and prints what each answered.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "kxc/platform/winsock.h"
#include "kxc/socket/kx_socket.h"
#include "kxc/sync/sync_thread.h"
#include "tools/kxserver/kx_server.h"

namespace {

constexpr DWORD kDummyFuncTimeOutMs = 3000;

// The signals arrive on whichever thread the system picks (the library may have started
// threads before main); the handler only passes the signal number to main through a pipe.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t ignored = write(g_signalPipe[1], &byte, 1);
    (void)ignored;
    errno = savedErrno;
}

bool InstallSignalHandlers() {
    if (pipe(g_signalPipe) != 0) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
        if (sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

// The next signal number from the handler; blocks until one comes.
int WaitForSignal() {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(g_signalPipe[0], &byte, 1);
        if (n == 1) {
            return byte;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return SIGTERM;  // the pipe is broken: stop
    }
}

void CallDummyFuncOnEveryClient(CKXServer& server) {
    for (const KXServerPeerStats& peer : server.GetPeers()) {
        if (!peer.bJoined) {
            continue;
        }
        int result = 0;
        long code = server.CallDummyFunc(peer.dwMachineId, 1, result, kDummyFuncTimeOutMs);
        std::printf("DummyFunc on machine %u: %s (result %d)\n", peer.dwMachineId,
                    code == 0 ? "answered" : code == -1 ? "timed out" : "failed", result);
    }
}

}  // namespace

int main(int argc, char** argv) {
    KXServerOptions options;
    std::string message;
    switch (ParseServerOptions(argc, argv, options, message)) {
        case EServerOptionsParse::help:
            std::fputs(ServerUsage(), stdout);
            return 0;
        case EServerOptionsParse::error:
            std::fprintf(stderr, "kxserver: %s\n%s", message.c_str(), ServerUsage());
            return 2;
        case EServerOptionsParse::ok:
            break;
    }

    if (!InstallSignalHandlers()) {
        std::perror("kxserver: signal handlers");
        return 1;
    }
    if (!CKXSocket::StartUp()) {
        std::fprintf(stderr, "kxserver: the socket layer did not start\n");
        return 1;
    }
    CSyncThread::Init(1);
    int status = 0;
    {
        CKXServer server(options);
        if (!server.Start()) {
            std::fprintf(stderr, "kxserver: cannot listen on port %u: %s\n", options.nPort,
                         CKXSocket::GetErrorString(static_cast<unsigned long>(WSAGetLastError())));
            status = 1;
        } else {
            std::printf("kxserver listening on port %u\n", server.GetPort());
            std::fflush(stdout);
            for (;;) {
                int signal = WaitForSignal();
                if (signal == SIGUSR1) {
                    std::printf("%s\n", server.GetStatsLine().c_str());
                } else if (signal == SIGUSR2) {
                    CallDummyFuncOnEveryClient(server);
                } else {
                    break;
                }
                std::fflush(stdout);
            }
            server.Stop();
            std::printf("kxserver stopped: %s\n", server.GetStatsLine().c_str());
        }
    }
    CSyncThread::Uninit(true);
    CKXSocket::CleanUp();
    return status;
}
