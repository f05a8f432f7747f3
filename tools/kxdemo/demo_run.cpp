#include "tools/kxdemo/demo_run.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxc/platform/clock.h"
#include "kxc/rpc/rpc_state.h"
#include "kxc/socket/kx_socket.h"
#include "kxc/sync/auto_mutex.h"
#include "kxc/sync/sync_thread.h"
#include "kxc/util/ping.h"
#include "kxc/util/profiler.h"
#include "tools/kxdemo/demo_client.h"
#include "tools/kxdemo/demo_report.h"
#include "tools/kxserver/kx_server.h"

namespace {

// Milliseconds between the in-process server's latency probes.
constexpr DWORD k_dwLatencyIntervalMs = 250;
// How long the tables may take to come to rest after play.
constexpr DWORD k_dwSettleMs = 5000;
// How often the final rows are sent again while the tables differ.
constexpr DWORD k_dwRepublishMs = 500;
// Ping: data bytes per request and milliseconds between requests.
constexpr int k_nPingData = 32;
constexpr DWORD k_dwPingPeriodMs = 250;

typedef std::map<DWORD, std::vector<unsigned char>> CRowMap;

// Where the clients meet before play: every client thread reports its connect result,
// then waits until the main thread lets play begin (or calls the run off).
struct CStartLine {
    std::mutex mutex;
    std::condition_variable cv;
    int nConnected = 0;
    int nPhase = 0;  // 0 waiting, 1 play, -1 call off
    DWORD dwEndTime = 0;
};

bool Elapsed(DWORD dwStart, DWORD dwMs) { return timeGetTime() - dwStart >= dwMs; }

// The final rows as their writers hold them: every client's own row of each table.
void ExpectedRows(std::vector<std::unique_ptr<CDemoClient>>& clients, CRowMap& players,
                  CRowMap& chat) {
    players.clear();
    chat.clear();
    for (auto& client : clients) {
        const DWORD dwSelf = client->GetThisMachineId();
        CRowMap own = client->TableRows(k_dwPlayersTableId);
        if (own.count(dwSelf) != 0) {
            players[dwSelf] = own[dwSelf];
        }
        own = client->TableRows(k_dwChatTableId);
        if (own.count(dwSelf) != 0) {
            chat[dwSelf] = own[dwSelf];
        }
    }
}

// The rows of the run's own players: a server that outlives runs may still hold rows of
// players from before, which its replay hands to every new client.
CRowMap OnlyPeers(const CRowMap& rows, const std::vector<DWORD>& peers) {
    CRowMap kept;
    for (DWORD id : peers) {
        const auto it = rows.find(id);
        if (it != rows.end()) {
            kept.insert(*it);
        }
    }
    return kept;
}

// The clients whose tables differ from the expected rows, as "client N" words.
std::string TablesDiffering(std::vector<std::unique_ptr<CDemoClient>>& clients,
                            const CRowMap& players, const CRowMap& chat,
                            const std::vector<DWORD>& peers) {
    std::string differing;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (OnlyPeers(clients[i]->TableRows(k_dwPlayersTableId), peers) != players ||
            OnlyPeers(clients[i]->TableRows(k_dwChatTableId), peers) != chat) {
            differing += (differing.empty() ? "client " : ", client ") + std::to_string(i + 1);
        }
    }
    return differing;
}

DWORD ChatTotal(std::vector<std::unique_ptr<CDemoClient>>& clients, bool bSent) {
    DWORD total = 0;
    for (auto& client : clients) {
        total += bSent ? client->GetChatSent() : client->GetChatReceived();
    }
    return total;
}

// Rows of the server's copy that differ from the expected ones.
std::string ServerDiffering(const CKXServer& server, DWORD dwTableId, const CRowMap& rows,
                            const std::vector<DWORD>& ids) {
    std::string differing;
    for (DWORD id : ids) {
        std::vector<unsigned char> row;
        const bool bHas = server.GetRow(dwTableId, id, row);
        const auto it = rows.find(id);
        if (bHas != (it != rows.end()) || (bHas && row != it->second)) {
            differing += (differing.empty() ? "row " : ", row ") + std::to_string(id);
        }
    }
    return differing;
}

}  // namespace

int RunDemo(const KXDemoOptions& options, FILE* out) {
    const DWORD dwRunStart = timeGetTime();
    auto progress = [&](const std::string& line) {
        if (!options.bQuiet) {
            fprintf(out, "%s\n", line.c_str());
            fflush(out);
        }
    };

    CProfiler::LogFileName = "kxdemo-profiler.log";
    CAutoMutex::bReportStatus = true;
    CZTPacket::SetCheckType(options.bTypeCheck);
    CKXSocket::bTCPSendOnly = options.bTcpOnly;
    if (!CKXSocket::StartUp()) {
        fprintf(out, "kxdemo: the socket layer did not start\n");
        return 1;
    }
    CSyncThread::Init(1);

    std::vector<std::unique_ptr<CDemoClient>> clients;
    for (int i = 0; i < options.nClients; ++i) {
        clients.emplace_back(new CDemoClient(i + 1, options.nFps, options.bTcpOnly));
    }

    // The server: in this process, checking the demo's version record and table checksum,
    // or the one named on the command line.
    std::unique_ptr<CKXServer> server;
    std::string host = options.connectHost;
    unsigned int port = options.nConnectPort;
    if (host.empty()) {
        KXServerOptions serverOptions;
        serverOptions.bCheckType = options.bTypeCheck;
        serverOptions.bCheckVersion = true;
        serverOptions.version =
            ZTVERSIONINFO(k_byDemoVersionMajor, k_byDemoVersionMinor, k_wDemoVersionBuild);
        serverOptions.bCheckChecksum = true;
        serverOptions.dwChecksum = clients[0]->GetTableChecksum();
        serverOptions.dwLatencyIntervalMs = k_dwLatencyIntervalMs;
        serverOptions.bQuiet = true;
        server.reset(new CKXServer(serverOptions));
        if (!server->Start()) {
            fprintf(out, "kxdemo: the server could not listen on loopback\n");
            clients.clear();
            CSyncThread::Uninit(true);
            CKXSocket::CleanUp();
            return 1;
        }
        host = "127.0.0.1";
        port = server->GetPort();
        progress("server: started in this process on 127.0.0.1:" + std::to_string(port));
    } else {
        progress("server: " + host + ":" + std::to_string(port));
    }

    // Connect every client on a host thread of its own; play starts when all have tried.
    CProfiler profiler(CProfiler::LOG_TOFILE);
    profiler.Start("kxdemo connect");
    CStartLine start;
    std::atomic<bool> bStop{false};
    std::vector<CONNRESULT> results(clients.size(), CONN_NOREPLY);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            RpcThreadInit();
            const CONNRESULT result = clients[i]->Connect(host.c_str(), port);
            std::unique_lock<std::mutex> lock(start.mutex);
            results[i] = result;
            ++start.nConnected;
            start.cv.notify_all();
            start.cv.wait(lock, [&] { return start.nPhase != 0; });
            const bool bPlay = start.nPhase > 0 && result == CONN_OK;
            const DWORD dwEndTime = start.dwEndTime;
            lock.unlock();
            if (bPlay) {
                clients[i]->RunFrames(dwEndTime, bStop);
                clients[i]->PublishFinal();
            }
            RpcThreadUninit();
        });
    }
    std::vector<DWORD> peers;
    {
        // Each ConnectToServer ends by itself: its socket connect and its calls have
        // time-outs.
        std::unique_lock<std::mutex> lock(start.mutex);
        start.cv.wait(lock, [&] { return start.nConnected == static_cast<int>(clients.size()); });
    }
    const DWORD dwConnectMs = profiler.Stop();
    int nConnected = 0;
    std::string connectDetail;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (results[i] == CONN_OK) {
            ++nConnected;
            peers.push_back(clients[i]->GetThisMachineId());
            progress("client " + std::to_string(i + 1) + ": connected, machine id " +
                     std::to_string(clients[i]->GetThisMachineId()));
        } else {
            connectDetail += "client " + std::to_string(i + 1) + " got CONNRESULT " +
                             std::to_string(results[i]) + " ";
        }
    }
    const bool bAllConnected = nConnected == static_cast<int>(clients.size());
    for (auto& client : clients) {
        client->SetPeers(peers);
    }

    // The ping runs beside the play, on its own timer thread.
    CPing ping;
    const bool bPingStarted = ping.Start("127.0.0.1", k_nPingData, k_dwPingPeriodMs, 0);

    // One client waits for a chat line with the packet filter, on a thread of its own,
    // while its dispatch goes on as usual.
    std::string filterLine = "packet filter: not tried (no client connected)";
    bool bFilterOk = false;
    std::thread waiter;
    if (bAllConnected) {
        waiter = std::thread([&] {
            std::unique_ptr<CZTPacket> caught(new CZTPacket(CZTPacket::load));
            unsigned long kinds[] = {3};  // forwarded messages, the chat lines among them
            const DWORD dwTimeOut = static_cast<DWORD>(options.nSeconds) * 1000 + k_dwSettleMs;
            const int n = clients[0]->ReceiveFiltered(*caught, 0, 1, kinds, dwTimeOut);
            DWORD dwFrom = 0;
            std::string text;
            if (n == 0 && CDemoClient::ReadChat(*caught, dwFrom, text)) {
                bFilterOk = true;
                filterLine = "packet filter: client 1 waited with ReceiveFiltered and caught \"" +
                             text + "\" from machine " + std::to_string(dwFrom);
            } else {
                filterLine = "packet filter: client 1 caught no chat line with ReceiveFiltered";
            }
        });
    }

    // Play.
    CAutoMutex runMutex("kxdemo run");
    profiler.Start("kxdemo play");
    {
        std::lock_guard<std::mutex> lock(start.mutex);
        start.dwEndTime = timeGetTime() + static_cast<DWORD>(options.nSeconds) * 1000;
        start.nPhase = bAllConnected ? 1 : -1;
        start.cv.notify_all();
    }
    if (bAllConnected) {
        // The main thread holds the run's auto mutex while the clients play, so a kxstatus
        // beside the demo sees it held.
        CSingleLock hold(&runMutex, TRUE);
        for (int second = 1; second <= options.nSeconds; ++second) {
            Sleep(1000);
            std::string line = "t=" + std::to_string(second) + "s:";
            for (auto& client : clients) {
                line += " [frames " + std::to_string(client->GetFrames()) + ", updates " +
                        std::to_string(client->GetPlayerUpdates()) + ", chat " +
                        std::to_string(client->GetChatReceived()) + "]";
            }
            progress(line);
        }
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const DWORD dwPlayMs = profiler.Stop();

    // Let the last rows and chat lines arrive: bounded, checked every 20 ms. A position
    // datagram sent before the final stream row may still overtake it on its way through
    // the server (the two channels are read by different threads), so while the tables
    // differ the final rows are sent again now and then.
    profiler.Start("kxdemo settle");
    CRowMap players;
    CRowMap chat;
    const DWORD dwSettleStart = timeGetTime();
    DWORD dwLastPublish = dwSettleStart;
    std::string differing;
    for (;;) {
        Sleep(20);
        ExpectedRows(clients, players, chat);
        differing = TablesDiffering(clients, players, chat, peers);
        if (server && differing.empty()) {
            differing = ServerDiffering(*server, k_dwPlayersTableId, players, peers) +
                        ServerDiffering(*server, k_dwChatTableId, chat, peers);
        }
        const bool bSettled =
            differing.empty() && ChatTotal(clients, true) == ChatTotal(clients, false);
        if (!bAllConnected || bSettled || Elapsed(dwSettleStart, k_dwSettleMs)) {
            break;
        }
        if (!differing.empty() && Elapsed(dwLastPublish, k_dwRepublishMs)) {
            for (auto& client : clients) {
                client->PublishFinal();
            }
            dwLastPublish = timeGetTime();
        }
    }
    differing = TablesDiffering(clients, players, chat, peers);
    const DWORD dwSettleMs = profiler.Stop();
    if (waiter.joinable()) {
        waiter.join();
    }

    CString pingStatus;
    int nRoundTrip = 0;
    ping.GetResult(pingStatus, nRoundTrip, 0);
    std::string pingReply;
    {
        CSingleLock lock(&ping.m_lock, TRUE);
        pingReply = ping.m_szReply;
    }
    ping.End();

    // The report.
    fprintf(out, "\nkxdemo report\n");
    if (server) {
        fprintf(out, "server: in this process on 127.0.0.1:%u\n  %s\n", port,
                server->GetStatsLine().c_str());
    } else {
        fprintf(out, "server: %s:%u\n", host.c_str(), port);
    }
    std::vector<KXDemoClientStats> stats;
    for (auto& client : clients) {
        stats.push_back(client->Snapshot());
        PrintClientReport(out, stats.back());
    }
    fprintf(out, "%s\n", filterLine.c_str());
    fprintf(out, "%s\n",
            DescribePing(bPingStarted, std::string(pingStatus), pingReply, nRoundTrip).c_str());
    fprintf(out, "profiler: connect %u ms, play %u ms, settle %u ms (lines in %s)\n",
            static_cast<unsigned>(dwConnectMs), static_cast<unsigned>(dwPlayMs),
            static_cast<unsigned>(dwSettleMs), static_cast<const char*>(CProfiler::LogFileName));
    fprintf(out, "status area: %zu auto mutexes reported (\"kxdemo run\" and one per client)\n",
            clients.size() + 1);

    std::vector<KXDemoCheck> checks;
    checks.push_back({"every client connected", bAllConnected,
                      std::to_string(nConnected) + " of " + std::to_string(clients.size()) +
                          (connectDetail.empty() ? "" : "; " + connectDetail)});
    if (bAllConnected) {
        bool bMoved = true;
        bool bSeesAll = true;
        DWORD dwBad = 0;
        for (const KXDemoClientStats& s : stats) {
            bMoved = bMoved && s.nLinearLegs + s.nEasingLegs > 0;
            dwBad += s.dwBadRows;
        }
        for (auto& client : clients) {
            bSeesAll = bSeesAll && OnlyPeers(client->TableRows(k_dwPlayersTableId), peers).size() ==
                                       peers.size();
        }
        checks.push_back({"every player moved", bMoved, ""});
        checks.push_back({"every client sees every player", bSeesAll, ""});
        checks.push_back({"every client's tables hold every player's final rows", differing.empty(),
                          differing.empty() ? "" : "differing: " + differing});
        if (server) {
            const std::string serverDiff =
                ServerDiffering(*server, k_dwPlayersTableId, players, peers) +
                ServerDiffering(*server, k_dwChatTableId, chat, peers);
            checks.push_back({"the tables equal the server's copy", serverDiff.empty(),
                              serverDiff.empty() ? "" : "differing: " + serverDiff});
        }
        const DWORD dwSent = ChatTotal(clients, true);
        const DWORD dwReceived = ChatTotal(clients, false);
        checks.push_back({"every chat line was delivered", dwSent > 0 && dwSent == dwReceived,
                          std::to_string(dwReceived) + " of " + std::to_string(dwSent)});
        checks.push_back({"ReceiveFiltered caught a chat line", bFilterOk, ""});
        checks.push_back({"no bad rows", dwBad == 0, std::to_string(dwBad) + " dropped"});
        if (server) {
            bool bProbed = true;
            for (const KXDemoClientStats& s : stats) {
                bProbed = bProbed && s.dwProbes > 0;
            }
            DWORD dwSamples = 0;
            for (const KXServerPeerStats& peer : server->GetPeers()) {
                dwSamples += peer.dwSamples;
            }
            checks.push_back({"the server measured every client's latency",
                              bProbed && dwSamples >= clients.size(),
                              std::to_string(dwSamples) + " round trips"});
        }
    }
    const bool bOk = PrintChecks(out, checks);
    fprintf(out, "duration: %.2f s\n", (timeGetTime() - dwRunStart) / 1000.0);
    fflush(out);

    // Players leave the game: their rows go from the server's tables, then they disconnect.
    for (auto& client : clients) {
        client->Leave();
    }
    clients.clear();
    server.reset();
    CSyncThread::Uninit(true);
    CKXSocket::CleanUp();
    return bOk ? 0 : 1;
}
