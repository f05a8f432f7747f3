/*
 * Parses each client message against the peer registry, the stored tables and the pending
 * DummyFunc calls, then answers it, routes it or drops it. Every public entry point takes m_mutex
 * first. The private handlers run under that lock and may send through the links while holding it.
 * CMessageReader checks that each value is wholly present before the packet reads it. m_cv wakes
 * CallDummyFunc, WaitForJoined and WaitForLatencySamples after joins, removals, latency samples
 * and DummyFunc replies. Tick and CallDummyFunc draw serials from the same counter, so no two
 * requests share a serial.
 */
#include "tools/kxserver/server_core.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "kxc/platform/exception.h"
#include "kxc/rpc/rpc_method_ids.h"

namespace {

// Message kinds below the RPC ids: set a row, remove a row, forward to another machine.
constexpr DWORD kKindTableSet = 1;
constexpr DWORD kKindTableRemove = 2;
constexpr DWORD kKindForward = 3;
// Channel flags for replies, probes and replayed rows, which always go on the stream channel.
constexpr DWORD kFlagsStream = 1;

// Reads the values of a received message, refusing every value that is not wholly there
// (the packet itself would fill a short value partly and carry on) and every wrong type
// marker, instead of throwing.
class CMessageReader {
public:
    explicit CMessageReader(CZTPacket& packet) : m_packet(packet) {}

    bool U32(DWORD& value) {
        unsigned long v = 0;
        if (!Typed(v, 4)) {
            return false;
        }
        value = static_cast<DWORD>(v);
        return true;
    }
    bool I32(int& value) { return Typed(value, 4); }
    bool Version(ZTVERSIONINFO& version) {
        return Typed(version.byMajor, 1) && Typed(version.byMinor, 1) && Typed(version.wBuild, 2);
    }
    // A packet in a packet: the inner size, then that many bytes, which must all be there.
    bool Inner(const unsigned char*& bytes, int& size) {
        // The inner size is read as a checked I32 before any raw bytes. A zero, negative or
        // too-large size is refused, so the byte pointer never runs past the packet.
        if (!I32(size) || size <= 0 || size > Remaining()) {
            return false;
        }
        // The reader returns a pointer into the packet without copying, so it stays valid only as
        // long as the packet does.
        bytes = m_packet.m_data + m_packet.GetPoint();
        m_packet.SetPoint(m_packet.GetPoint() + size);
        return true;
    }
    int Remaining() const { return m_packet.GetSize() - m_packet.GetPoint(); }
    const unsigned char* Cursor() const { return m_packet.m_data + m_packet.GetPoint(); }

private:
    template <typename T>
    bool Typed(T& value, int width) {
        // With the type check on, each value is preceded by a one-byte marker, so a U32 then needs
        // 5 bytes left instead of 4.
        if (Remaining() < width + (CZTPacket::GetCheckType() ? 1 : 0)) {
            return false;
        }
        try {
            // The size check above has already passed, so an exception here can only come from a
            // marker that does not match the expected type.
            m_packet >> value;
        } catch (CException* e) {
            e->Delete();  // a wrong type marker
            return false;
        }
        return true;
    }

    CZTPacket& m_packet;
};

bool IsRpcKind(DWORD dwKind) {
    switch (dwKind) {
        case k_dwRpcAnyReply:
        case k_dwRpcMutualInitialize:
        case k_dwRpcMutualInitializeReply:
        case k_dwRpcLatencySign:
        case k_dwRpcDummyFunc:
        case k_dwRpcDummyFuncReply:
        case k_dwRpcSetLatency:
            return true;
        default:
            return false;
    }
}

// Lines longer than 511 characters are cut off by vsnprintf, and the result always ends with a
// terminating null.
std::string Format(const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    return line;
}

}  // namespace

CKXServerCore::CKXServerCore(const KXServerOptions& options, KXServerLogFn log)
    : m_options(options), m_log(std::move(log)) {}

void CKXServerCore::LogV(const std::string& prefix, const char* format, va_list args) {
    if (m_log) {
        m_log(prefix + Format(format, args));
    }
}

void CKXServerCore::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(std::string(), format, args);
    va_end(args);
}

void CKXServerCore::Drop(DWORD dwMachineId, const char* format, ...) {
    ++m_stats.dwDropped;
    va_list args;
    va_start(args, format);
    LogV("dropped a message of machine " + std::to_string(dwMachineId) + ": ", format, args);
    va_end(args);
}

DWORD CKXServerCore::AddPeer(IKXServerLink* link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids are not reused while the server runs; after a wrap, skip 0, 1 and ids in use.
    while (m_dwNextMachineId < k_dwFirstMachineId || m_peers.count(m_dwNextMachineId) != 0) {
        ++m_dwNextMachineId;
    }
    DWORD id = m_dwNextMachineId++;
    CPeer& peer = m_peers[id];
    peer.pLink = link;
    peer.stats.dwMachineId = id;
    ++m_stats.dwPeers;
    Log("machine %u connected", id);
    return id;
}

void CKXServerCore::RemovePeer(DWORD dwMachineId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(dwMachineId);
    if (it == m_peers.end()) {
        return;
    }
    --m_stats.dwPeers;
    if (it->second.stats.bJoined) {
        --m_stats.dwJoined;
    }
    m_peers.erase(it);
    m_cv.notify_all();
    Log("machine %u disconnected", dwMachineId);
}

bool CKXServerCore::Send(CPeer& peer, const CZTPacket& packet, DWORD flags) {
    if (!peer.pLink->SendMessage(packet.m_data, packet.GetSize(), flags)) {
        Log("could not send to machine %u", peer.stats.dwMachineId);
        return false;
    }
    return true;
}

void CKXServerCore::OnMessage(DWORD dwMachineId, const unsigned char* data, int size, DWORD flags,
                              DWORD now) {
    CZTPacket packet(CZTPacket::load);
    // The copy is made before the lock is taken, and it is clamped to the packet's capacity. An
    // oversized message is still counted below before it is dropped.
    if (size > 0) {
        packet.Assign(data, std::min(size, CZTPacket::k_nCapacity));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_peers.find(dwMachineId);
    // A message from an id that is not registered, such as one that has already been removed, is
    // ignored without being counted.
    if (it == m_peers.end()) {
        return;
    }
    CPeer& peer = it->second;
    ++m_stats.dwMessages;
    ++peer.stats.dwMessages;
    if (size > CZTPacket::k_nCapacity) {
        Drop(dwMachineId, "%d bytes, more than a packet holds", size);
        return;
    }
    CMessageReader reader(packet);
    DWORD dwKind;
    if (!reader.U32(dwKind)) {
        Drop(dwMachineId, "no message kind");
        return;
    }
    // MutualInitialize is the only kind accepted before a peer has joined. A refused peer stays
    // registered and may send it again.
    if (dwKind == k_dwRpcMutualInitialize) {
        OnMutualInitialize(dwMachineId, peer, packet);
        return;
    }
    if (!peer.stats.bJoined) {
        Drop(dwMachineId, "kind %u before MutualInitialize", dwKind);
        return;
    }
    switch (dwKind) {
        case k_dwRpcLatencySign:
            OnLatencySign(peer, now);
            return;
        case k_dwRpcDummyFuncReply:
            OnDummyFuncReply(dwMachineId, packet);
            return;
        case kKindTableSet:
        case kKindTableRemove:
            OnTableMessage(dwMachineId, dwKind, packet, flags);
            return;
        case kKindForward:
            OnForward(dwMachineId, packet, flags);
            return;
        default:
            if (IsRpcKind(dwKind)) {
                Drop(dwMachineId, "RPC id %u is not one a client sends", dwKind);
                return;
            }
            OnHostMessage(dwMachineId, peer, dwKind, packet, flags);
    }
}

void CKXServerCore::OnMutualInitialize(DWORD dwMachineId, CPeer& peer, CZTPacket& packet) {
    CMessageReader reader(packet);
    DWORD dwSerial, dwChecksum;
    ZTVERSIONINFO version;
    if (!reader.U32(dwSerial) || !reader.Version(version) || !reader.U32(dwChecksum)) {
        Drop(dwMachineId, "truncated MutualInitialize");
        return;
    }
    bool bAccept = true;
    if (m_options.bCheckVersion && version != m_options.version) {
        Log("machine %u refused: version %u.%u.%u, expected %u.%u.%u", dwMachineId,
            version.byMajor, version.byMinor, version.wBuild, m_options.version.byMajor,
            m_options.version.byMinor, m_options.version.wBuild);
        bAccept = false;
    } else if (m_options.bCheckChecksum && dwChecksum != m_options.dwChecksum) {
        Log("machine %u refused: table checksum %u, expected %u", dwMachineId, dwChecksum,
            m_options.dwChecksum);
        bAccept = false;
    }
    CZTPacket reply(CZTPacket::store);
    reply << k_dwRpcMutualInitializeReply << dwSerial << (bAccept ? dwMachineId : DWORD{0});
    // A refused peer gets a machine id of 0 but keeps its connection. The bRefused flag and the
    // refusal count record the refusal.
    if (!bAccept) {
        ++m_stats.dwRefused;
        peer.stats.bRefused = true;
        Send(peer, reply, kFlagsStream);
        return;
    }
    // A failed send leaves the peer not joined. A repeated accepted request is answered with the
    // same id but does not count as a new join.
    if (!Send(peer, reply, kFlagsStream) || peer.stats.bJoined) {
        return;  // a repeated request is answered again; the rows went out the first time
    }
    peer.stats.bJoined = true;
    peer.stats.bRefused = false;
    ++m_stats.dwJoined;
    Log("machine %u joined (version %u.%u.%u, table checksum %u)", dwMachineId, version.byMajor,
        version.byMinor, version.wBuild, dwChecksum);
    // The rows are sent after the reply, so the client learns its machine id before any table
    // message arrives.
    Replay(peer);
    m_cv.notify_all();
}

void CKXServerCore::Replay(CPeer& peer) {
    for (const auto& table : m_tables) {
        for (const auto& row : table.second) {
            CZTPacket message(CZTPacket::store);
            // Each row is sent in the layout that OnTableMessage reads: row key, table id, then
            // the row bytes as they are, with no size in front.
            message << kKindTableSet << row.first << table.first;
            if (!row.second.empty()) {
                message.Write(row.second.data(), static_cast<unsigned int>(row.second.size()));
            }
            Send(peer, message, kFlagsStream);
        }
    }
}

void CKXServerCore::OnLatencySign(CPeer& peer, DWORD now) {
    if (!peer.bProbeOut) {
        return;  // an answer to a probe that was already counted as lost
    }
    peer.bProbeOut = false;
    // Unsigned subtraction gives the right round trip even when the millisecond clock wraps. For
    // example, a probe sent at 0xFFFFFFF0 and answered at 0x10 gives 0x20, which is 32 ms.
    DWORD rtt = now - peer.dwProbeSent;
    KXServerPeerStats& s = peer.stats;
    s.dwLastLatency = rtt;
    // The minimum starts at 0, so the first sample has to set it directly rather than go through
    // min.
    s.dwMinLatency = s.dwSamples == 0 ? rtt : std::min(s.dwMinLatency, rtt);
    s.dwMaxLatency = std::max(s.dwMaxLatency, rtt);
    s.qwLatencySum += rtt;
    ++s.dwSamples;
    m_cv.notify_all();
}

void CKXServerCore::OnDummyFuncReply(DWORD dwMachineId, CZTPacket& packet) {
    CMessageReader reader(packet);
    DWORD dwSerial;
    int nResult;
    if (!reader.U32(dwSerial) || !reader.I32(nResult)) {
        Drop(dwMachineId, "truncated DummyFunc reply");
        return;
    }
    auto it = m_calls.find(dwSerial);
    // A reply counts only for a serial that is still waiting, that was sent to this very machine
    // and that has not been answered yet. A second reply, or a reply from another peer, is
    // dropped.
    if (it == m_calls.end() || it->second.dwMachineId != dwMachineId || it->second.bDone) {
        Drop(dwMachineId, "DummyFunc reply with serial %u that nobody waits for", dwSerial);
        return;
    }
    it->second.bDone = true;
    it->second.nResult = nResult;
    m_cv.notify_all();
}

bool CKXServerCore::TableAllowed(DWORD dwTableId) const {
    // An empty list means every table id is allowed.
    return m_options.tableIds.empty() ||
           std::find(m_options.tableIds.begin(), m_options.tableIds.end(), dwTableId) !=
               m_options.tableIds.end();
}

void CKXServerCore::OnTableMessage(DWORD dwMachineId, DWORD dwKind, CZTPacket& packet,
                                   DWORD flags) {
    CMessageReader reader(packet);
    DWORD dwRowKey, dwTableId;
    if (!reader.U32(dwRowKey) || !reader.U32(dwTableId)) {
        Drop(dwMachineId, "truncated table message");
        return;
    }
    if (!TableAllowed(dwTableId)) {
        Drop(dwMachineId, "table message for unknown table %u", dwTableId);
        return;
    }
    if (dwKind == kKindTableSet) {
        CRows& rows = m_tables[dwTableId];
        auto row = rows.find(dwRowKey);
        if (row == rows.end()) {
            // The row limit applies to all tables together, not to each table. Replacing a row
            // that already exists is still allowed at the limit.
            if (m_stats.nRows >= m_options.nMaxRows) {
                if (rows.empty()) {
                    // m_tables[] above may have just created this table. It is erased again here
                    // so that a refused row does not leave an empty table behind.
                    m_tables.erase(dwTableId);
                }
                Drop(dwMachineId, "row %u of table %u is over the limit of %zu rows", dwRowKey,
                     dwTableId, m_options.nMaxRows);
                return;
            }
            row = rows.emplace(dwRowKey, std::vector<unsigned char>()).first;
            ++m_stats.nRows;
        }
        // The row's bytes are everything after the row key and the table id, including any type
        // markers they contain. A set with nothing after them stores an empty row.
        row->second.assign(reader.Cursor(), reader.Cursor() + reader.Remaining());
    } else {
        // Removing a row or table that does not exist changes nothing, but the message is still
        // counted and relayed.
        auto table = m_tables.find(dwTableId);
        if (table != m_tables.end() && table->second.erase(dwRowKey) != 0) {
            --m_stats.nRows;
            if (table->second.empty()) {
                m_tables.erase(table);
            }
        }
    }
    ++m_stats.dwTableMessages;
    for (auto& other : m_peers) {
        if (other.first != dwMachineId && other.second.stats.bJoined) {
            // Other joined peers receive the original packet, kind included, not a packet rebuilt
            // from the stored row.
            Send(other.second, packet, flags);
        }
    }
}

void CKXServerCore::OnForward(DWORD dwMachineId, CZTPacket& packet, DWORD flags) {
    CMessageReader reader(packet);
    DWORD dwTo, dwKind;
    const unsigned char* body;
    int cbBody;
    if (!reader.U32(dwTo) || !reader.U32(dwKind) || !reader.Inner(body, cbBody)) {
        Drop(dwMachineId, "truncated forwarded message");
        return;
    }
    auto to = m_peers.find(dwTo);
    // Any joined id is a valid destination, including the sender itself.
    if (to == m_peers.end() || !to->second.stats.bJoined) {
        Drop(dwMachineId, "forward to unknown machine %u", dwTo);
        return;
    }
    CZTPacket delivered(CZTPacket::store);
    // The body is written as a size followed by the raw bytes, the same packet-in-packet layout
    // that Inner reads.
    delivered << kKindForward << dwMachineId << dwKind << cbBody;
    delivered.Write(body, static_cast<unsigned int>(cbBody));
    if (Send(to->second, delivered, flags)) {
        ++m_stats.dwForwarded;
    }
}

void CKXServerCore::OnHostMessage(DWORD dwMachineId, CPeer& peer, DWORD dwKind,
                                  CZTPacket& packet, DWORD flags) {
    (void)dwMachineId;
    ++m_stats.dwHostMessages;
    // hostKinds gets a new entry the first time each kind is seen.
    ++m_stats.hostKinds[dwKind];
    if (m_options.bEcho && Send(peer, packet, flags)) {
        ++m_stats.dwEchoed;
    }
}

void CKXServerCore::Tick(DWORD now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_peers) {
        CPeer& peer = entry.second;
        if (!peer.stats.bJoined) {
            continue;
        }
        // A probe that is still outstanding when the next one goes out counts as lost, and
        // OnLatencySign will then ignore any late answer to it.
        if (peer.bProbeOut) {
            ++peer.stats.dwProbesLost;
        }
        CZTPacket probe(CZTPacket::store);
        probe << k_dwRpcSetLatency << m_dwNextSerial++ << peer.stats.dwLastLatency;
        if (Send(peer, probe, kFlagsStream)) {
            peer.bProbeOut = true;
            peer.dwProbeSent = now;
            ++peer.stats.dwProbesSent;
        } else {
            // If the probe cannot be sent, no probe is marked outstanding, so the next Tick will
            // not count one as lost.
            peer.bProbeOut = false;
        }
    }
}

long CKXServerCore::CallDummyFunc(DWORD dwMachineId, int argument, int& result, DWORD timeOutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto peer = m_peers.find(dwMachineId);
    if (peer == m_peers.end() || !peer->second.stats.bJoined) {
        return -3;
    }
    DWORD dwSerial = m_dwNextSerial++;
    CZTPacket request(CZTPacket::store);
    request << k_dwRpcDummyFunc << dwSerial << argument;
    if (!Send(peer->second, request, kFlagsStream)) {
        return -3;
    }
    // References into a std::map stay valid when other calls are added, so this reference remains
    // usable while the mutex is released during the wait.
    CCall& call = m_calls[dwSerial];
    call.dwMachineId = dwMachineId;
    bool bGone = false;
    // wait_for releases m_mutex while it waits, which lets OnMessage record the reply. The
    // predicate runs with the lock held again and also watches for RemovePeer removing this peer.
    bool bDone = m_cv.wait_for(lock, std::chrono::milliseconds(timeOutMs), [&] {
        bGone = m_peers.count(dwMachineId) == 0;
        return call.bDone || bGone;
    });
    long code = 0;
    if (call.bDone) {
        result = call.nResult;
    } else {
        // When the wait ends because the predicate became true but the call is not done, the peer
        // has gone away, and the result is -2. If the reply and the removal both happen before the
        // wait ends, the reply wins and the result is 0.
        code = bDone && bGone ? -2 : -1;
    }
    // The entry is removed on every return path, so a reply that arrives later finds no waiting
    // serial and is dropped.
    m_calls.erase(dwSerial);
    return code;
}

bool CKXServerCore::WaitForJoined(std::size_t n, DWORD timeOutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before any waiting, so n of 0, or a count that has already been
    // reached, returns true at once.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeOutMs),
                         [&] { return m_stats.dwJoined >= n; });
}

bool CKXServerCore::WaitForLatencySamples(DWORD dwMachineId, DWORD n, DWORD timeOutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeOutMs), [&] {
        // An id that is not connected yet, or has already left, does not make the wait fail. It
        // keeps waiting until the time-out in case the id shows up.
        auto it = m_peers.find(dwMachineId);
        return it != m_peers.end() && it->second.stats.dwSamples >= n;
    });
}

bool CKXServerCore::GetRow(DWORD dwTableId, DWORD dwRowKey, std::vector<unsigned char>& row) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto table = m_tables.find(dwTableId);
    if (table == m_tables.end()) {
        return false;
    }
    auto it = table->second.find(dwRowKey);
    if (it == table->second.end()) {
        return false;
    }
    row = it->second;
    return true;
}

KXServerStats CKXServerCore::GetStats() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

std::vector<KXServerPeerStats> CKXServerCore::GetPeers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<KXServerPeerStats> peers;
    for (const auto& entry : m_peers) {
        peers.push_back(entry.second.stats);
    }
    return peers;
}

std::string CKXServerCore::GetStatsLine() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    DWORD samples = 0, lost = 0, minimum = 0, maximum = 0;
    unsigned long long sum = 0;
    for (const auto& entry : m_peers) {
        const KXServerPeerStats& s = entry.second.stats;
        if (s.dwSamples != 0) {
            // Only peers that have samples take part in the minimum. Checking samples before this
            // peer's count is added makes the first such peer set the minimum.
            minimum = samples == 0 ? s.dwMinLatency : std::min(minimum, s.dwMinLatency);
            maximum = std::max(maximum, s.dwMaxLatency);
        }
        samples += s.dwSamples;
        lost += s.dwProbesLost;
        sum += s.qwLatencySum;
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "clients %u (joined %u, refused %u); messages %u: table %u, forwarded %u, "
                  "host %u, echoed %u, dropped %u; rows %zu; round trip ms avg %llu min %u "
                  "max %u over %u probes, %u lost",
                  m_stats.dwPeers, m_stats.dwJoined, m_stats.dwRefused, m_stats.dwMessages,
                  m_stats.dwTableMessages, m_stats.dwForwarded, m_stats.dwHostMessages,
                  m_stats.dwEchoed, m_stats.dwDropped, m_stats.nRows,
                  samples == 0 ? 0ULL : sum / samples, minimum, maximum, samples, lost);
    return line;
}
