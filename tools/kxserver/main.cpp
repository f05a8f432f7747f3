// kxserver: the reference game server as a program. Listens until SIGINT or SIGTERM,
// then prints a one-line summary. SIGUSR1 prints a statistics line; SIGUSR2 calls
// DummyFunc on every joined client and prints what each answered.

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "kxc/platform/winsock.h"
#include "kxc/socket/kx_socket.h"
#include "kxc/sync/sync_thread.h"
#include "tools/kxserver/kx_server.h"

namespace {

constexpr DWORD kDummyFuncTimeOutMs = 3000;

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

    // Block the signals before any thread of ours starts (threads inherit the mask), so
    // that they stay pending until sigwait below takes them on this thread.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) {
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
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
                int signal = 0;
                if (sigwait(&signals, &signal) != 0) {
                    continue;
                }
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
