#include "kxc/client/zt_client.h"

#include "kxc/client/internal/table_connection.h"
#include "kxc/frame/kx_warning.h"
#include "kxc/platform/clock.h"
#include "kxc/platform/exception.h"
#include "kxc/platform/winsock.h"
#include "kxc/rpc/rpc_state.h"
#include "kxc/sync/thread_block.h"

IMPLEMENT_DYNAMIC(CZTClient, CObject)

namespace {

// Message kinds the connection itself reads.
constexpr unsigned long k_dwForwarded = 3;
// The server's own machine id.
constexpr unsigned long k_dwServerId = 1;
constexpr unsigned long k_dwStreamFlags = 1;

// The handshake: attempts, the reply time-out of each, and the pause before the first.
constexpr int k_nHandshakeAttempts = 3;
constexpr DWORD k_dwHandshakeReplyTimeOut = 3000;
constexpr DWORD k_dwHandshakeSettle = 1000;

// A latency probe outstanding longer than this means the server does not answer.
constexpr DWORD k_dwNoResponseMs = 4000;

// How the tables reach their connection.
void RegisterTable(CZTClient* pClient, unsigned long dwTableId, CZTClientTableBase* pTable) {
    pClient->m_mapTables.SetAt(static_cast<DWORD>(dwTableId), pTable);
}

bool SendTable(CZTClient* pClient, unsigned long dwRowKey, unsigned long dwKind,
               unsigned long dwTableId, CZTPacket* pBody, unsigned long dwFlags) {
    return pClient->SendTableMessage(1, dwRowKey, dwKind, dwTableId, pBody, dwFlags);
}

const KXTableConnection kTableConnection = {&RegisterTable, &SendTable};

struct CTableConnectionInstaller {
    CTableConnectionInstaller() { KXSetTableConnection(&kTableConnection); }
} g_tableConnectionInstaller;

// The match function of CancelRequest: runs on the cancelling thread, under the send
// queue's lock, with the set that thread is cancelling.
bool MatchCancelSet(void* pData, int nSize, unsigned long dwFlags, unsigned long dwCancelId,
                    unsigned long dwOrderKey) {
    CRpcCancelRequestSet* pSet = KXGetThreadBlock().m_pCancelSet;
    return pSet != nullptr &&
           RpcCancelOk(*pSet, 0, 0, pData, nSize, dwFlags, dwCancelId, dwOrderKey);
}

// Sets an event when the scope ends, however it ends.
class CSetOnExit {
public:
    explicit CSetOnExit(CEvent& ev) : m_ev(ev) {}
    ~CSetOnExit() { m_ev.SetEvent(); }
    CSetOnExit(const CSetOnExit&) = delete;
    CSetOnExit& operator=(const CSetOnExit&) = delete;

private:
    CEvent& m_ev;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Worker threads

CClientRecvThread::CClientRecvThread()
    : m_evEnded(TRUE, TRUE), m_eSockType(SOCKTYPE_NONE), m_pClient(nullptr), m_bStop(false) {}

CClientRecvThread::~CClientRecvThread() { WaitUntilThreadEnd(INFINITE); }

void CClientRecvThread::Run() {
    CSetOnExit ended(m_evEnded);
    CZTClient* pClient = m_pClient;
    CZTPacket packet(CZTPacket::load);
    try {
        while (!m_bStop.load()) {
            packet.Reset();
            int n = pClient->m_socket.ReceiveMessage(m_eSockType, packet.m_data,
                                                     CZTPacket::k_nCapacity);
            if (n == 0) {
                continue;  // an empty frame or datagram carries nothing
            }
            if (n < 0) {
                DWORD dwError = static_cast<DWORD>(WSAGetLastError());
                bool bGone = IsSocketDestroyedError(dwError);
                if (pClient->OnReceiveError(dwError, m_eSockType) || bGone) {
                    break;
                }
                continue;
            }
            packet.SetSize(n);
            DWORD dwFlags = CKXSocket::SockTypeToFlags(m_eSockType);
            // Replies are taken here, so that a call that blocks the dispatch thread can
            // still be answered.
            // Everything else waits for room in the dispatch queue (the stream) or is
            // dropped when there is none (datagrams).
            if (!pClient->ProcessRpcClientReceive(pClient->m_dwThisMachineId.load(), 1, packet,
                                                  dwFlags)) {
                packet.Rewind();
                pClient->m_thrDispatch.m_gate.Pass(packet.m_data, n, dwFlags,
                                                   m_eSockType == SOCKTYPE_TCP);
            }
        }
    } catch (CException* e) {
        e->ReportError();
        e->Delete();
    }
    // Nobody may stay blocked on a call, or on a filtered receive, over a channel that no
    // longer reads.
    RpcCancelAllBlockedCall();
    pClient->CancelReceiveFiltered();
}

CClientDispatchThread::CClientDispatchThread()
    : m_evEnded(TRUE, TRUE),
      m_receiver(&m_distributor),
      m_pClient(nullptr),
      m_gate(m_distributor, m_receiver) {}

CClientDispatchThread::~CClientDispatchThread() { WaitUntilThreadEnd(INFINITE); }

void CClientDispatchThread::Run() {
    CSetOnExit ended(m_evEnded);
    CZTPacket packet(CZTPacket::load);
    for (;;) {
        unsigned long dwFlags = 0;
        int n = m_receiver.Receive(packet.m_data, CZTPacket::k_nCapacity, dwFlags, INFINITE);
        if (n == 0) {
            return;  // cancelled: the connection stops
        }
        m_gate.Taken();
        packet.Rewind();
        packet.SetSize(n);
        m_pClient->DispatchOne(packet, dwFlags);
    }
}

// ---------------------------------------------------------------------------------------
// Construction and connection

CZTClient::CZTClient()
    : m_bConnected(false),
      m_bSingleMode(false),
      m_dwThisMachineId(0),
      m_nFrameCount(0),
      m_bDisconnectRequest(false),
      m_dwLatencyProbeTime(0),
      m_bEnableThrottling(true),
      m_dwLatency(0),
      m_nTimeOut1(0),
      m_nTimeOut2(0),
      m_dwTableChecksum(0) {
    m_thrRecvDatagram.m_eSockType = SOCKTYPE_UDP;
    m_thrRecvDatagram.m_pClient = this;
    m_thrRecvStream.m_eSockType = SOCKTYPE_TCP;
    m_thrRecvStream.m_pClient = this;
    m_thrDispatch.m_pClient = this;
    {
        CSingleLock lock(&m_lock, TRUE);
        m_mapTables.InitHashTable(43);
        m_mapTableNames.InitHashTable(43);
    }
    m_socket.m_pClient = this;
}

CZTClient::~CZTClient() noexcept(false) {
    CSingleLock lock(&m_lock, TRUE);
    Disconnect(true);
}

CONNRESULT CZTClient::ConnectToServer(const char* host, unsigned int port, unsigned int unused) {
    m_dwLatency = 0;
    if (m_bConnected.load()) {
        return CONN_ALREADY;
    }
    CSingleLock lock(&m_lock, TRUE);
    if (!m_socket.Connect(host, port, unused)) {
        StopConnection();
        return CONN_SOCKETFAIL;
    }

    // The server sends a new client the current table state right after the handshake's
    // reply. Holding the dispatch lock until the machine id is set keeps the dispatch
    // thread from seeing those messages (and dropping them) before the id is known. The
    // reply itself is taken on a receive thread, which never takes this lock.
    CSingleLock dispatchLock(&m_csDispatch, TRUE);

    // Re-attaching drops a cancel left over from an earlier clean-up, which would end the
    // new dispatch loop at once.
    m_thrDispatch.m_receiver.SetDistributor(nullptr);
    m_thrDispatch.m_receiver.SetDistributor(&m_thrDispatch.m_distributor);
    m_thrDispatch.m_gate.Restart();

    bool bStarted = true;
    for (CSimpleThread* pThread : {static_cast<CSimpleThread*>(&m_thrRecvStream),
                                   static_cast<CSimpleThread*>(&m_thrRecvDatagram),
                                   static_cast<CSimpleThread*>(&m_thrDispatch)}) {
        CEvent& evEnded = pThread == &m_thrDispatch
                              ? m_thrDispatch.m_evEnded
                              : static_cast<CClientRecvThread*>(pThread)->m_evEnded;
        evEnded.ResetEvent();
        if (pThread->StartThread() != CSimpleThread::RESULT_STARTED) {
            evEnded.SetEvent();
            bStarted = false;
            break;
        }
    }
    if (!bStarted) {
        dispatchLock.Unlock();
        StopConnection();
        return CONN_SOCKETFAIL;
    }

    const DWORD dwSavedTimeOut = RpcReplyTimeOut.exchange(k_dwHandshakeReplyTimeOut);
    Sleep(k_dwHandshakeSettle);

    bool bReplied = false;
    unsigned long dwId = 0;
    for (int nAttempt = 0; nAttempt < k_nHandshakeAttempts && !bReplied; ++nAttempt) {
        // An error left standing by an earlier call of this thread would fail every wait
        // of the handshake, whatever the server answers.
        RpcSetLastError(0);
        try {
            bReplied = MutualInitialize(0, 1, m_versionInfo, GetTableChecksum(), dwId, true) == 0;
        } catch (CException* e) {
            // The thread's commit-exception switch turns failures into exceptions; a
            // malformed reply throws too. Both count as a failed attempt.
            e->Delete();
        }
    }
    RpcReplyTimeOut = dwSavedTimeOut;

    if (bReplied && dwId != 0) {
        SetThisMachineId(dwId);
        m_bConnected = true;
        return CONN_OK;
    }
    dispatchLock.Unlock();
    StopConnection();
    return bReplied ? CONN_REFUSED : CONN_NOREPLY;
}

void CZTClient::Disconnect(bool) {
    if (m_bConnected.load()) {
        StopConnection();
    }
}

void CZTClient::StopConnection() {
    m_socket.Close();
    m_thrRecvStream.m_bStop = true;
    m_thrRecvDatagram.m_bStop = true;
    m_thrDispatch.m_gate.Stop();  // a receive thread may wait for room in the queue
    m_thrDispatch.m_receiver.CancelReceive();
    m_thrRecvStream.WaitUntilThreadEnd(INFINITE);
    m_thrRecvDatagram.WaitUntilThreadEnd(INFINITE);
    m_thrDispatch.WaitUntilThreadEnd(INFINITE);
    m_thrRecvStream.m_bStop = false;
    m_thrRecvDatagram.m_bStop = false;
    m_bConnected = false;
    m_dwThisMachineId = 0;
}

void CZTClient::NotifyDisconnected() {}

void CZTClient::SetThisMachineId(unsigned long dwMachineId) {
    CSingleLock lock(&m_lock, TRUE);
    m_dwThisMachineId = static_cast<DWORD>(dwMachineId);
}

unsigned long CZTClient::GetThisMachineId() {
    CSingleLock lock(&m_lock, TRUE);
    return m_dwThisMachineId.load();
}

bool CZTClient::SetSingleMode() {
    DeleteContents();
    m_dwThisMachineId = 1;
    m_bSingleMode = true;
    return true;
}

bool CZTClient::SetMultiMode() {
    DeleteContents();
    m_dwThisMachineId = 0;
    m_bSingleMode = false;
    return true;
}

void CZTClient::DeleteContents() { ForEachTable(&CZTClientTableBase::RemoveAll); }

void CZTClient::ForEachTable(void (CZTClientTableBase::*pfnWork)()) {
    POSITION pos = m_mapTables.GetStartPosition();
    while (pos != nullptr) {
        DWORD dwTableId = 0;
        CZTClientTableBase* pTable = nullptr;
        m_mapTables.GetNextAssoc(pos, dwTableId, pTable);
        if (pTable != nullptr) {
            (pTable->*pfnWork)();
        }
    }
}

// ---------------------------------------------------------------------------------------
// Receiving

void CZTClient::DispatchOne(CZTPacket& packet, unsigned long dwFlags) {
    CSingleLock lock(&m_csDispatch, TRUE);
    try {
        if (!ProcessRpcServerReceive(1, GetThisMachineId(), packet, dwFlags)) {
            packet.Rewind();
            ProcessMessage(GetThisMachineId(), packet, dwFlags);
        }
    } catch (CException* e) {
        // One bad message (a truncated row, a host handler's failure) must not end the
        // connection's dispatch: drop it and go on with the next one.
        char szText[512] = "";
        e->GetErrorMessage(szText, sizeof szText);
        KXWarning("CZTClient: dropped a message of %d bytes on flags %lu: %s",
                  packet.GetSize(), dwFlags, szText);
        e->Delete();
    }
}

bool CZTClient::ProcessMessage(unsigned long dwMachineId, CZTPacket& packet, unsigned long) {
    unsigned long dwKind = 0;
    packet >> dwKind;
    NotifyToFilter(dwMachineId, dwKind, packet);
    if (dwKind != CZTClientTableBase::k_dwTableRowSet &&
        dwKind != CZTClientTableBase::k_dwTableRowRemoved) {
        return false;
    }
    CSingleLock lock(&m_lock, TRUE);
    unsigned long dwRowKey = 0;
    unsigned long dwTableId = 0;
    packet >> dwRowKey >> dwTableId;
    if (m_dwThisMachineId.load() != 0) {
        // A message for an id without a table is dropped, and not counted either: ids
        // chosen by the peer must not grow the traffic map.
        if (KXDeliverTableMessage(m_mapTables, dwMachineId, dwRowKey, dwKind, dwTableId,
                                  packet)) {
            CountTraffic(static_cast<DWORD>(dwTableId), static_cast<DWORD>(packet.GetSize()),
                         false);
        }
    }
    return true;
}

void CZTClient::ProcessPerFrame() {
    if (!m_bSingleMode.load()) {
        CSingleLock lock(&m_lock, TRUE);
        if (m_bDisconnectRequest.load()) {
            Disconnect(true);
            m_bDisconnectRequest = false;
        }
        ForEachTable(&CZTClientTableBase::ProcessPerFrame);
    }
    ++m_nFrameCount;
}

void CZTClient::ProcessPendingReceive(CZTPacket& packet, unsigned long dwFlags) {
    if (!ProcessRpcServerReceive(1, GetThisMachineId(), packet, dwFlags)) {
        packet.Rewind();
        ProcessMessage(1, packet, dwFlags);
    }
}

bool CZTClient::ProcessRpcClientReceive(unsigned long first, unsigned long second,
                                        CZTPacket& packet, unsigned long) {
    packet.Rewind();
    return ProcessClientReceive(first, second, packet);
}

bool CZTClient::ProcessRpcServerReceive(unsigned long first, unsigned long second,
                                        CZTPacket& packet, unsigned long) {
    packet.Rewind();
    return ProcessServerReceive(first, second, packet);
}

bool CZTClient::OnReceiveError(unsigned long dwError, SOCKTYPE) {
    return IsSocketDestroyedError(dwError);
}

bool CZTClient::OnSendError(unsigned long dwError) {
    if (!IsSocketDestroyedError(dwError)) {
        return false;
    }
    RpcCancelAllBlockedCall();
    return true;
}

void CZTClient::SetTimeOut(int nTimeOut1, int nTimeOut2) {
    CSingleLock lock(&m_lock, TRUE);
    m_nTimeOut1 = nTimeOut1;
    m_nTimeOut2 = nTimeOut2;
}

// ---------------------------------------------------------------------------------------
// Sending

bool CZTClient::RawSend(unsigned char* pData, int nSize, unsigned long dwFlags, bool bAsync) {
    if (m_bSingleMode.load()) {
        return false;
    }
    if (bAsync) {
        return m_socket.AsyncSend(pData, nSize, dwFlags, 0, 0);
    }
    return m_socket.Send(pData, nSize, dwFlags);
}

bool CZTClient::SendMessageA(unsigned long dwTo, unsigned long dwKind, CZTPacket* pBody,
                             unsigned long dwFlags) {
    if (m_bSingleMode.load()) {
        return false;
    }
    CZTPacket packet(CZTPacket::store);
    if (dwTo == k_dwServerId) {
        packet << dwKind;
        if (pBody != nullptr) {
            packet.Append(*pBody);
        }
    } else {
        // A forwarded message carries its body as a packet in a packet, which cannot be
        // empty.
        if (pBody == nullptr || pBody->GetSize() <= 0) {
            return false;
        }
        packet << k_dwForwarded << dwTo << dwKind << *pBody;
    }
    return RawSend(packet.m_data, packet.GetSize(), dwFlags, true);
}

bool CZTClient::SendTableMessage(unsigned long, unsigned long dwRowKey, unsigned long dwKind,
                                 unsigned long dwTableId, CZTPacket* pBody,
                                 unsigned long dwFlags) {
    CZTClientTableBase* pTable = nullptr;
    if (!m_mapTables.Lookup(static_cast<DWORD>(dwTableId), pTable) || pTable == nullptr) {
        return false;
    }
    if (dwFlags == 0) {
        dwFlags = pTable->m_dwDefaultFlags;
    }
    CZTPacket packet(CZTPacket::store);
    KXWriteTableMessage(packet, dwKind, dwRowKey, dwTableId, pBody);
    bool bSent = RawSend(packet.m_data, packet.GetSize(), dwFlags, true);
    CountTraffic(static_cast<DWORD>(dwTableId), static_cast<DWORD>(packet.GetSize()), true);
    pTable->AddBytesSent(static_cast<unsigned long>(packet.GetSize()));
    return bSent;
}

bool CZTClient::Request(unsigned long, unsigned long, CZTPacket& packet, unsigned long dwFlags,
                        bool bAsync) {
    return RawSend(packet.m_data, packet.GetSize(), dwFlags, bAsync);
}

bool CZTClient::Reply(unsigned long, unsigned long, CZTPacket& packet) {
    return RawSend(packet.m_data, packet.GetSize(), k_dwStreamFlags, true);
}

int CZTClient::CancelRequest(CRpcCancelRequestSet& set, int n) {
    KXThreadBlock& block = KXGetThreadBlock();
    CRpcCancelRequestSet* pPrevious = block.m_pCancelSet;
    block.m_pCancelSet = &set;
    int nCancelled = m_socket.CancelSend(&MatchCancelSet, n);
    block.m_pCancelSet = pPrevious;
    return nCancelled;
}

long CZTClient::DummyFunc(unsigned long, unsigned long, int, int&) { return 0; }

long CZTClient::SetLatency(unsigned long, unsigned long, unsigned long dwLatency) {
    CSingleLock lock(&m_lock, TRUE);
    m_dwLatency = static_cast<DWORD>(dwLatency);
    LatencySign(GetThisMachineId(), 1, true);
    return 0;
}

bool CZTClient::NoResponseFromServer() {
    DWORD dwProbe = m_dwLatencyProbeTime.load();
    return dwProbe != 0 && static_cast<DWORD>(timeGetTime() - dwProbe) > k_dwNoResponseMs;
}

// ---------------------------------------------------------------------------------------
// Tables and traffic

void CZTClient::InitTableChecksum() {
    m_dwTableChecksum = KXAddTableChecksum(m_dwTableChecksum, m_mapTables, m_mapTableNames);
}

void CZTClient::CountTraffic(DWORD dwTableId, DWORD cb, bool bSent) {
    CSingleLock lock(&m_csTraffic, TRUE);
    ZTTRAFFIC traffic = {0, 0};
    m_mapTraffic.Lookup(dwTableId, traffic);
    (bSent ? traffic.dwBytesSent : traffic.dwBytesReceived) += cb;
    m_mapTraffic.SetAt(dwTableId, traffic);
}

bool CZTClient::GetTraffic(unsigned long dwTableId, ZTTRAFFIC& out) {
    CSingleLock lock(&m_csTraffic, TRUE);
    out = ZTTRAFFIC{0, 0};
    return m_mapTraffic.Lookup(static_cast<DWORD>(dwTableId), out) != FALSE;
}
