/*
 * Runs one simulated player on top of CZTClient. The constructor registers and names the players
 * and chat tables, then takes the table checksum and version record. Connect makes the walker once
 * a machine id exists. RunFrames drives Frame at a fixed rate on the host thread: each frame
 * writes the own players row and, every fifteenth frame, sends a chat line and writes the own chat
 * row. The dispatch thread reaches ProcessMessage and SetLatency, which only bump atomic counters.
 * TableRows and Snapshot read the tables under m_csDispatch, the lock every table writer here also
 * holds.
 */
#include "tools/kxdemo/demo_client.h"

#include <cstdio>
#include <cstring>

#include "kxc/platform/clock.h"
#include "kxc/platform/exception.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/sync/sync_thread.h"

namespace {

// A chat line every this many frames.
constexpr DWORD k_dwFramesPerChat = 15;

}  // namespace

// m_dwPositionFlags is 1 with bTcpOnly and 2 otherwise, and goes as SetAt's last argument for
// position rows; chat rows always pass 1.
CDemoClient::CDemoClient(int nIndex, int nFps, bool bTcpOnly)
    : m_nIndex(nIndex),
      m_nFps(nFps),
      m_dwPositionFlags(bTcpOnly ? 1 : 2),
      m_mutexName("kxdemo client " + std::to_string(nIndex)),
      m_autoMutex(m_mutexName.c_str()) {
    m_players.Init(this, k_dwPlayersTableId);
    m_chat.Init(this, k_dwChatTableId);
    m_mapTableNames.SetAt(k_dwPlayersTableId, k_pszPlayersTableName);
    m_mapTableNames.SetAt(k_dwChatTableId, k_pszChatTableName);
    // Runs after both tables are registered and named, so the checksum that RunDemo hands the
    // in-process server is taken with both tables in place.
    InitTableChecksum();
    m_versionInfo = ZTVERSIONINFO(k_byDemoVersionMajor, k_byDemoVersionMinor, k_wDemoVersionBuild);
}

CDemoClient::~CDemoClient() noexcept(false) {
    // The tables are members of this class and die before the base: stop the connection's
    // dispatch to them first.
    Disconnect(true);
}

CONNRESULT CDemoClient::Connect(const char* host, unsigned int port) {
    const CONNRESULT result = ConnectToServer(host, port, 0);
    if (result == CONN_OK) {
        // The walker is seeded with the machine id, known only after a successful connect; until
        // then Frame returns at once.
        m_pWalker.reset(new CDemoWalker(GetThisMachineId()));
    }
    return result;
}

void CDemoClient::SetPeers(const std::vector<DWORD>& peers) { m_peers = peers; }

void CDemoClient::RunFrames(DWORD dwEndTime, const std::atomic<bool>& bStop) {
    CSyncCounter counter;
    counter.SetFPS(static_cast<float>(m_nFps));
    // A loop that fell far behind catches up a few frames at a time, not all at once.
    counter.m_dwMaxLoops = 4;
    // The difference is cast to int so the end test survives timeGetTime wrapping: with dwEndTime
    // 0x10 and now 0xFFFFFFF0 it is 32, so play goes on.
    while (!bStop.load() && static_cast<int>(dwEndTime - timeGetTime()) > 0) {
        counter.DoLoop(&CDemoClient::FrameProc, this);
        const DWORD dwNext = counter.m_dwLastTime + counter.m_dwInterval;
        const int nWait = static_cast<int>(dwNext - timeGetTime());
        // A negative wait means the next frame is already due; it sleeps 0 instead of turning into
        // a huge DWORD.
        Sleep(nWait > 0 ? static_cast<DWORD>(nWait) : 0);
    }
}

// param is the this that RunFrames passes to DoLoop; returning CONTINUE leaves stopping to
// RunFrames' own loop condition.
SYNCCOUNTER_RESULT CDemoClient::FrameProc(CSyncCounter*, void* param) {
    static_cast<CDemoClient*>(param)->Frame();
    return SYNCCOUNTER_CONTINUE;
}

void CDemoClient::Frame() {
    if (!m_pWalker) {
        return;
    }
    const KXVECTOR3 position = m_pWalker->Step();
    // fetch_add returns the old value, so frames are numbered from 1 and chat goes out on frames
    // 15, 30, 45 and so on.
    const DWORD dwFrame = m_dwFrames.fetch_add(1) + 1;
    {
        // Table work of the host thread: kept apart from the dispatch thread's.
        CSingleLock status(&m_autoMutex, TRUE);
        // The auto mutex comes first and m_csDispatch second, the same order as in SayChat,
        // PublishFinal and Leave.
        CSingleLock dispatch(&m_csDispatch, TRUE);
        PLAYERROW row = {static_cast<DWORD>(GetThisMachineId()), position.x, position.y, position.z,
                         dwFrame};
        m_players.SetAt(row.dwMachineId, &row, 0, m_dwPositionFlags);
    }
    if (dwFrame % k_dwFramesPerChat == 0) {
        SayChat();
    }
    ProcessPerFrame();
}

// Picks the next entry of the ring: with peers {5, 9, 12} and self 12 it returns 5. With an empty
// list, or one without this id, it returns the own id.
DWORD CDemoClient::ChatTarget() {
    const DWORD dwSelf = GetThisMachineId();
    for (std::size_t i = 0; i < m_peers.size(); ++i) {
        if (m_peers[i] == dwSelf) {
            return m_peers[(i + 1) % m_peers.size()];
        }
    }
    return dwSelf;
}

void CDemoClient::SayChat() {
    const DWORD dwSelf = GetThisMachineId();
    const DWORD dwLine = m_dwChatSent.load() + 1;
    char text[CHATROW::k_nTextSize];
    snprintf(text, sizeof(text), "hello #%u from machine %u", static_cast<unsigned>(dwLine),
             static_cast<unsigned>(dwSelf));

    CZTPacket body(CZTPacket::store);
    body.WriteString(text);
    if (SendMessageA(ChatTarget(), k_dwChatKind, &body, 1)) {
        // The counter advances only when the send succeeds, so after a failed send the next line
        // reuses the same number.
        m_dwChatSent.store(dwLine);
    }
    // The own chat row is written whether or not the send succeeded.
    CSingleLock status(&m_autoMutex, TRUE);
    CSingleLock dispatch(&m_csDispatch, TRUE);
    CHATROW row = {dwSelf, dwLine, {}};
    SetChatText(row, text);
    m_chat.SetAt(dwSelf, &row, 0, 1);
}

void CDemoClient::PublishFinal() {
    CSingleLock status(&m_autoMutex, TRUE);
    CSingleLock dispatch(&m_csDispatch, TRUE);
    m_players.Refresh(GetThisMachineId());
}

void CDemoClient::Leave() {
    if (!IsConnected()) {
        return;
    }
    CSingleLock status(&m_autoMutex, TRUE);
    CSingleLock dispatch(&m_csDispatch, TRUE);
    m_players.RemoveAt(GetThisMachineId(), 0, 0);
    m_chat.RemoveAt(GetThisMachineId(), 0, 0);
}

bool CDemoClient::ReadChat(CZTPacket& packet, DWORD& dwFrom, std::string& text) {
    // 3 (already read), sender id, kind, body as a packet in a packet: three values at
    // least. A packet read past the end throws; a short value does not, hence the check.
    const int cbValue = 4 + (CZTPacket::GetCheckType() ? 1 : 0);
    // Each value takes 4 bytes, plus 1 when type checking is on. With checking on, at least 15
    // bytes must remain past the cursor.
    if (packet.GetSize() - packet.GetPoint() < 3 * cbValue) {
        return false;
    }
    try {
        unsigned long dwSender = 0;
        unsigned long dwKind = 0;
        packet >> dwSender >> dwKind;
        if (dwKind != k_dwChatKind) {
            return false;
        }
        CZTPacket body(CZTPacket::load);
        packet >> body;
        CString line;
        body.ReadString(line);
        dwFrom = static_cast<DWORD>(dwSender);
        // Caps the kept text at k_nTextSize - 1 characters, the room a chat row has.
        text.assign(line, strnlen(line, CHATROW::k_nTextSize - 1));
        return true;
    } catch (CException* e) {
        e->Delete();
        return false;
    }
}

bool CDemoClient::ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                                 unsigned long dwFlags) {
    // Messages the base class handles end here; only the rest are examined as possible chat lines.
    if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
        return true;
    }
    // The base has read the kind; a forwarded chat line is ours, anything else is dropped.
    packet.Rewind();
    unsigned long dwKind = 0;
    packet >> dwKind;
    DWORD dwFrom = 0;
    std::string text;
    if (dwKind == 3 && ReadChat(packet, dwFrom, text)) {
        m_dwChatReceived.fetch_add(1);
    }
    // Returns true for every message, counted or not, so no unknown kind goes back to the caller
    // as unhandled.
    return true;
}

long CDemoClient::SetLatency(unsigned long first, unsigned long second, unsigned long dwLatency) {
    m_dwProbes.fetch_add(1);
    return CZTClient::SetLatency(first, second, dwLatency);
}

std::map<DWORD, std::vector<unsigned char>> CDemoClient::TableRows(DWORD dwTableId) {
    std::map<DWORD, std::vector<unsigned char>> rows;
    CSingleLock dispatch(&m_csDispatch, TRUE);
    // Any id other than the players table selects the chat table.
    CZTClientTableBase& table =
        dwTableId == k_dwPlayersTableId ? static_cast<CZTClientTableBase&>(m_players) : m_chat;
    table.m_elements.ForEach([&](DWORD dwKey, CObject* pElement) {
        CZTPacket packet(CZTPacket::store);
        table.WriteElement(packet, pElement);
        // Keeps only the bytes written so far (up to GetPoint), not the whole packet buffer.
        rows[dwKey].assign(packet.m_data, packet.m_data + packet.GetPoint());
    });
    return rows;
}

KXDemoClientStats CDemoClient::Snapshot() {
    KXDemoClientStats s;
    s.nIndex = m_nIndex;
    s.dwMachineId = GetThisMachineId();
    s.dwFrames = m_dwFrames.load();
    {
        // Only the row counts need the lock; the other values come from atomics, table counters or
        // the socket.
        CSingleLock dispatch(&m_csDispatch, TRUE);
        s.nPlayerRows = m_players.GetCount();
        s.nChatRows = m_chat.GetCount();
    }
    s.dwPlayerUpdates = m_players.GetRowsApplied();
    s.dwChatSent = m_dwChatSent.load();
    s.dwChatReceived = m_dwChatReceived.load();
    s.dwBadRows = m_players.GetRowsBad() + m_chat.GetRowsBad();
    s.dwLatency = m_dwLatency.load();
    s.dwProbes = m_dwProbes.load();
    if (m_pWalker) {
        s.nLinearLegs = m_pWalker->GetLinearLegs();
        s.nEasingLegs = m_pWalker->GetEasingLegs();
    }
    ZTTRAFFIC traffic;
    // The one traffic record is reused; each table's two byte counts are copied out before the
    // next GetTraffic overwrites them.
    GetTraffic(k_dwPlayersTableId, traffic);
    s.dwPlayersSent = traffic.dwBytesSent;
    s.dwPlayersReceived = traffic.dwBytesReceived;
    GetTraffic(k_dwChatTableId, traffic);
    s.dwChatTableSent = traffic.dwBytesSent;
    s.dwChatTableReceived = traffic.dwBytesReceived;
    s.dwSocketBytesSent = m_socket.GetBytesSent();
    s.dwSocketBytesReceived = m_socket.GetBytesReceived();
    s.dwSocketMessagesSent = m_socket.GetMessagesSent();
    s.dwSocketMessagesReceived = m_socket.GetMessagesReceived();
    s.dwMinRecvTick = m_socket.GetMinRecvElapsedTick();
    s.dwMaxRecvTick = m_socket.GetMaxRecvElapsedTick();
    return s;
}
