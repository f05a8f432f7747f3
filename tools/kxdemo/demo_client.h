#ifndef TOOLS_KXDEMO_DEMO_CLIENT_H_
#define TOOLS_KXDEMO_DEMO_CLIENT_H_

// CDemoClient: one player of the demo, a game client as a host writes one.
//
// It derives from CZTClient, registers and names the "players" and "chat" tables, and,
// once per frame (RunFrames, a fixed-rate loop on CSyncCounter), moves its player with a
// CDemoWalker, publishes the position in its own "players" row, and now and then says a
// chat line: a forwarded message (kind k_dwChatKind) to the next player of the ring, and
// its own "chat" row. Its ProcessMessage override takes the forwarded chat lines; its
// SetLatency override counts the server's latency probes.
//
// Threads: Connect, RunFrames and PublishFinal run on the client's own host thread (which
// has called RpcThreadInit); the connection's dispatch thread applies the server's rows
// and delivers chat lines. The host thread takes m_csDispatch (and the client's reporting
// auto mutex, visible to kxstatus) around its work on the tables; so does every reader
// from another thread (Snapshot, RowBytes). Counters are atomic.
//
// Ownership: the client owns its tables, walker and auto mutex; the tables are destroyed
// after the connection (the destructor disconnects first).

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxc/client/zt_client.h"
#include "kxc/platform/win_types.h"
#include "kxc/sync/auto_mutex.h"
#include "tools/kxdemo/demo_tables.h"
#include "tools/kxdemo/demo_walker.h"

// The host message kind of a chat line; its body is the text with its zero byte.
constexpr DWORD k_dwChatKind = 1001;
// The protocol version every demo client sends.
constexpr unsigned char k_byDemoVersionMajor = 1;
constexpr unsigned char k_byDemoVersionMinor = 0;
constexpr unsigned short k_wDemoVersionBuild = 1;

// What a client saw, for the report.
struct KXDemoClientStats {
    int nIndex = 0;
    DWORD dwMachineId = 0;
    DWORD dwFrames = 0;
    int nPlayerRows = 0;
    DWORD dwPlayerUpdates = 0;  // players rows applied from the server
    int nChatRows = 0;
    DWORD dwChatSent = 0;
    DWORD dwChatReceived = 0;
    DWORD dwBadRows = 0;
    DWORD dwLatency = 0;  // the last latency the server set
    DWORD dwProbes = 0;   // SetLatency calls served
    int nLinearLegs = 0;
    int nEasingLegs = 0;
    DWORD dwPlayersSent = 0, dwPlayersReceived = 0;  // table traffic, bytes
    DWORD dwChatTableSent = 0, dwChatTableReceived = 0;
    DWORD dwSocketBytesSent = 0, dwSocketBytesReceived = 0;
    DWORD dwSocketMessagesSent = 0, dwSocketMessagesReceived = 0;
    DWORD dwMinRecvTick = 0, dwMaxRecvTick = 0;  // milliseconds between receives
};

class CDemoClient : public CZTClient {
public:
    // nIndex numbers the client in the report (1, 2, ...). bTcpOnly sends positions on
    // the stream channel instead of the datagram channel.
    CDemoClient(int nIndex, int nFps, bool bTcpOnly);
    ~CDemoClient() noexcept(false) override;

    // Connects to host:port with the demo's version record and table checksum.
    CONNRESULT Connect(const char* host, unsigned int port);
    // The players of the run, the own one included; chat goes to the next id after ours.
    void SetPeers(const std::vector<DWORD>& peers);
    // Runs frames at the client's rate until timeGetTime reaches dwEndTime (wrap-safe) or
    // bStop is set; Sleeps between frames.
    void RunFrames(DWORD dwEndTime, const std::atomic<bool>& bStop);
    // Sends the player's last position once more on the stream channel, so that the
    // final state reaches everyone even when a datagram was lost.
    void PublishFinal();
    // Removes the client's own rows from both tables, on the server too. Nothing when not
    // connected.
    void Leave();

    // The row bytes (as WriteElement writes them) of every row of a table, by key.
    std::map<DWORD, std::vector<unsigned char>> TableRows(DWORD dwTableId);
    // Everything the report shows. REQUIRES: RunFrames is not running.
    KXDemoClientStats Snapshot();
    // Frames run and players rows applied so far; any thread, for progress lines.
    DWORD GetFrames() const { return m_dwFrames.load(); }
    DWORD GetPlayerUpdates() const { return m_players.GetRowsApplied(); }

    // Chat lines delivered to this client, and the last one's sender and text.
    DWORD GetChatReceived() const { return m_dwChatReceived.load(); }
    DWORD GetChatSent() const { return m_dwChatSent.load(); }

    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override;
    long SetLatency(unsigned long first, unsigned long second, unsigned long dwLatency) override;

    // Reads a forwarded chat line (cursor just after kind 3): the sender, and the text
    // cut to fit. False when the message is not a whole chat line.
    static bool ReadChat(CZTPacket& packet, DWORD& dwFrom, std::string& text);

private:
    static SYNCCOUNTER_RESULT FrameProc(CSyncCounter* counter, void* param);
    void Frame();
    void SayChat();
    DWORD ChatTarget();

    const int m_nIndex;
    const int m_nFps;
    const DWORD m_dwPositionFlags;
    std::string m_mutexName;  // must outlive m_autoMutex
    CAutoMutex m_autoMutex;
    CPlayersTable m_players;
    CChatTable m_chat;
    std::unique_ptr<CDemoWalker> m_pWalker;  // made once the machine id is known
    std::vector<DWORD> m_peers;
    std::atomic<DWORD> m_dwFrames{0};
    std::atomic<DWORD> m_dwChatSent{0};
    std::atomic<DWORD> m_dwChatReceived{0};
    std::atomic<DWORD> m_dwProbes{0};
};

#endif  // TOOLS_KXDEMO_DEMO_CLIENT_H_
