// net_scale: how many clients one reference server holds on this machine.
//
// For each count (64, 256 and 512, or the counts given as arguments) a fresh server runs
// in a child process (CKXServer, as the kxserver program runs it, echoing host messages)
// and the clients run as threads of this process, so /proc tells each side's threads and
// resident memory apart. The clients connect in waves of kWave at once (the server runs
// at most 128 handshakes at a time); the program prints the time to connect them all,
// threads and memory per client on both sides, and the host message round trip while all
// are connected (p50 / p99 / p99.9 over kSamples round trips through the server's echo,
// each from the next client in turn). It stops at the first count that cannot be reached
// and prints why.
//
// Usage: net_scale [count ...]

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "kxc/client/zt_client.h"
#include "kxc/rpc/rpc_state.h"
#include "kxc/socket/kx_socket.h"
#include "tools/kxserver/kx_server.h"

namespace {

constexpr int kWave = 64;
constexpr int kSamples = 2000;
constexpr unsigned long kEchoKind = 5000;
using Clock = std::chrono::steady_clock;

// A client that tells a waiting thread about each echo it dispatches.
class CScaleClient : public CZTClient {
public:
    ~CScaleClient() noexcept(false) override { Disconnect(true); }
    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override {
        if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
            return true;
        }
        unsigned long dwSequence = 0;
        packet >> dwSequence;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dwEchoed = dwSequence;
        m_cv.notify_all();
        return true;
    }
    // One round trip of a host message through the server's echo; false after 2 s.
    bool RoundTrip(unsigned long dwSequence) {
        CZTPacket body(CZTPacket::store);
        body << dwSequence;
        if (!SendMessageA(1, kEchoKind, &body, 1)) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(2),
                             [&] { return m_dwEchoed == dwSequence; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned long m_dwEchoed = 0;
};

struct CProcessUse {
    long threads = 0;
    long rssKb = 0;
};

CProcessUse UseOf(pid_t pid) {
    CProcessUse use;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            status >> use.threads;
        } else if (key == "VmRSS:") {
            status >> use.rssKb;
        }
    }
    return use;
}

// A server in a child process, forked before this process starts any thread. The child
// waits for a byte on its command pipe, then starts a server on port 0, writes the port
// to its port pipe, and runs until the command pipe closes.
struct CServerProcess {
    pid_t pid = -1;
    int command = -1;
    int portPipe = -1;
};

CServerProcess ForkServerProcess() {
    CServerProcess child;
    int portPipe[2];
    int commandPipe[2];
    if (pipe(portPipe) != 0 || pipe(commandPipe) != 0) {
        return child;
    }
    child.pid = fork();
    if (child.pid == 0) {
        // Only its own pipe ends: a sibling's command pipe held open here would never
        // close for that sibling.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != portPipe[1] && fd != commandPipe[0]) {
                close(fd);
            }
        }
        char c;
        if (read(commandPipe[0], &c, 1) != 1) {
            _exit(0);
        }
        CKXSocket::StartUp();
        KXServerOptions options;
        options.bQuiet = true;
        options.bEcho = true;
        options.dwLatencyIntervalMs = 0;
        {
            CKXServer server(options);
            unsigned int serverPort = server.Start() ? server.GetPort() : 0;
            if (write(portPipe[1], &serverPort, sizeof serverPort) != sizeof serverPort) {
                _exit(1);
            }
            while (read(commandPipe[0], &c, 1) > 0) {
            }
        }
        _exit(0);
    }
    close(portPipe[1]);
    close(commandPipe[0]);
    child.command = commandPipe[1];
    child.portPipe = portPipe[0];
    return child;
}

// Starts the child's server; its port, 0 on failure.
unsigned int StartServer(const CServerProcess& child) {
    unsigned int port = 0;
    char go = 'g';
    if (child.pid <= 0 || write(child.command, &go, 1) != 1 ||
        read(child.portPipe, &port, sizeof port) != sizeof port) {
        return 0;
    }
    return port;
}

void StopServer(CServerProcess& child) {
    if (child.pid > 0) {
        close(child.command);
        close(child.portPipe);
        int status = 0;
        waitpid(child.pid, &status, 0);
        child.pid = -1;
    }
}

// Connects the clients in waves; false (with why) at the first failure.
bool ConnectAll(std::vector<std::unique_ptr<CScaleClient>>& clients, unsigned int port,
                std::string& why) {
    std::mutex mutex;
    for (size_t first = 0; first < clients.size() && why.empty(); first += kWave) {
        std::vector<std::thread> wave;
        for (size_t i = first; i < std::min(clients.size(), first + kWave); ++i) {
            try {
                wave.emplace_back([&, i] {
                    RpcThreadInit();
                    CONNRESULT result = clients[i]->ConnectToServer("127.0.0.1", port, 0);
                    int error = WSAGetLastError();
                    RpcThreadUninit();
                    if (result != CONN_OK) {
                        std::lock_guard<std::mutex> lock(mutex);
                        if (why.empty()) {
                            why = "client " + std::to_string(i) + ": ConnectToServer gave " +
                                  std::to_string(result) + " ('" +
                                  CKXSocket::GetErrorString(static_cast<DWORD>(error)) + "')";
                        }
                    }
                });
            } catch (const std::system_error& e) {
                std::lock_guard<std::mutex> lock(mutex);
                why = std::string("no thread for a connect: ") + e.what();
                break;
            }
        }
        for (std::thread& t : wave) {
            t.join();
        }
    }
    return why.empty();
}

double At(std::vector<double>& samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
}

// Runs one count; false when it could not be reached.
bool RunCount(int count, CServerProcess& child) {
    unsigned int port = StartServer(child);
    pid_t server = child.pid;
    if (port == 0) {
        std::printf("%5d clients: the server did not start\n", count);
        return false;
    }
    CProcessUse clientBefore = UseOf(getpid());
    CProcessUse serverBefore = UseOf(server);
    std::string why;
    bool ok = true;
    {
        std::vector<std::unique_ptr<CScaleClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<CScaleClient>());
        }
        Clock::time_point start = Clock::now();
        ok = ConnectAll(clients, port, why);
        double connectSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (ok) {
            CProcessUse clientAfter = UseOf(getpid());
            CProcessUse serverAfter = UseOf(server);
            std::vector<double> us;
            for (int i = 0; i < kSamples && ok; ++i) {
                Clock::time_point t = Clock::now();
                ok = clients[static_cast<size_t>(i % count)]->RoundTrip(
                    static_cast<unsigned long>(i + 1));
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
            }
            if (!ok) {
                why = "a round trip got no echo within 2 s";
            } else {
                std::printf(
                    "%5d clients: connected in %6.2f s | per client: client side %.2f threads "
                    "%.0f KiB, server side %.2f threads %.0f KiB | round trip p50 %.1f us "
                    "p99 %.1f us p99.9 %.1f us\n",
                    count, connectSeconds,
                    static_cast<double>(clientAfter.threads - clientBefore.threads) / count,
                    static_cast<double>(clientAfter.rssKb - clientBefore.rssKb) / count,
                    static_cast<double>(serverAfter.threads - serverBefore.threads) / count,
                    static_cast<double>(serverAfter.rssKb - serverBefore.rssKb) / count,
                    At(us, 0.5), At(us, 0.99), At(us, 0.999));
                std::fflush(stdout);
            }
        }
    }
    StopServer(child);
    if (!ok) {
        std::printf("%5d clients: stopped: %s\n", count, why.c_str());
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) {
        counts = {64, 256, 512};
    }
    // Every server process is forked now, while this process has no other thread.
    std::vector<CServerProcess> servers;
    for (size_t i = 0; i < counts.size(); ++i) {
        servers.push_back(ForkServerProcess());
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    std::printf("net_scale: descriptors allowed %llu, CPUs %u\n",
                static_cast<unsigned long long>(files.rlim_cur),
                std::thread::hardware_concurrency());
    CKXSocket::StartUp();
    int result = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (result == 0 && (counts[i] < 1 || !RunCount(counts[i], servers[i]))) {
            result = 1;
        }
        StopServer(servers[i]);
    }
    return result;
}
