#include "tools/kxserver/kx_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "kxc/platform/clock.h"
#include "kxc/platform/exception.h"
#include "kxc/platform/winsock.h"
#include "kxc/socket/kx_socket.h"

// Lock order: CImpl::m_mutex, then the core's mutex, then a socket's send-queue lock.
// Socket threads (receive, handshake) take CImpl::m_mutex only briefly and are never
// waited for while it is held.

namespace {

class CServerConnection;

// What the sockets tell the server.
class IServerEvents {
public:
    virtual void OnAccepted(CKXSocket& listener) = 0;
    virtual void OnMessage(CServerConnection& connection, const unsigned char* data, int size,
                           DWORD flags) = 0;
    virtual void OnStreamLost(CServerConnection& connection, unsigned long error) = 0;
    virtual void Log(const std::string& line) = 0;

protected:
    ~IServerEvents() = default;
};

// The listening socket: every accepted pair goes to the server.
class CListenSocket : public CKXSocket {
public:
    explicit CListenSocket(IServerEvents& events) : m_events(events) {}
    ~CListenSocket() noexcept(false) override { Close(); }

    // The local port of the listening socket; 0 when it cannot be read.
    unsigned int GetLocalPort() const {
        CKXSocketHandle::CUse tcp(m_hTcpSocket);
        sockaddr_in local{};
        int cbLocal = sizeof local;
        if (!tcp || kxsock::getsockname(tcp.Get(), reinterpret_cast<sockaddr*>(&local),
                                        &cbLocal) != 0) {
            return 0;
        }
        return ntohs(local.sin_port);
    }

protected:
    void OnAccepted() override { m_events.OnAccepted(*this); }
    void ProcessWarning(const char* text) override { m_events.Log(text); }
    bool OnServerModeError(unsigned long error) override {
        if (!IsSocketDestroyedError(error)) {
            CKXSocket::OnServerModeError(error);  // warns; keeps listening
        }
        return false;
    }

private:
    IServerEvents& m_events;
};

// One client's socket, and its link from the core.
class CServerConnection : public CKXSocket, public IKXServerLink {
public:
    explicit CServerConnection(IServerEvents& events) : m_events(events) {}
    ~CServerConnection() noexcept(false) override { Close(); }

    // Every send is queued, so that the core never waits for the network and messages to
    // one client leave in the order the core made them.
    bool SendMessage(const unsigned char* data, int size, DWORD flags) override {
        return AsyncSend(data, size, flags, 0, 0);
    }

    DWORD m_dwMachineId = 0;

protected:
    void OnReceived(unsigned char* data, int size, unsigned long flags) override {
        try {
            m_events.OnMessage(*this, data, size, static_cast<DWORD>(flags));
        } catch (CException* e) {
            // Nothing may end the receive thread but a lost connection.
            e->Delete();
            m_events.Log("machine " + std::to_string(m_dwMachineId) +
                         ": a message could not be handled");
        }
    }
    bool OnReadError(unsigned long error, SOCKTYPE type) override {
        if (type == SOCKTYPE_TCP) {
            m_events.OnStreamLost(*this, error);
            return true;
        }
        if (!IsSocketDestroyedError(error)) {
            m_events.Log("machine " + std::to_string(m_dwMachineId) + ": '" +
                         GetErrorString(error) + "' on the datagram channel");
        }
        return true;
    }
    bool OnAsyncSendError(unsigned long error, SOCKTYPE type) override {
        if (IsSocketDestroyedError(error)) {
            return true;  // the stream's receive thread reports the loss
        }
        return CKXSocket::OnAsyncSendError(error, type);
    }
    void ProcessWarning(const char* text) override {
        m_events.Log("machine " + std::to_string(m_dwMachineId) + ": " + text);
    }

private:
    IServerEvents& m_events;
};

void LogToStandardError(const std::string& line) {
    std::fprintf(stderr, "kxserver: %s\n", line.c_str());
}

}  // namespace

class CKXServer::CImpl : public IServerEvents {
public:
    CImpl(const KXServerOptions& options, KXServerLogFn log)
        : m_options(options),
          m_log(log ? std::move(log) : options.bQuiet ? KXServerLogFn() : LogToStandardError),
          m_core(options, m_log),
          m_listener(*this) {}

    ~CImpl() noexcept(false) { Stop(); }

    bool Start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bRunning) {
            WSASetLastError(WSAEISCONN);
            return false;
        }
        CZTPacket::SetCheckType(m_options.bCheckType);
        if (!m_listener.StartServer(m_options.nPort, 0)) {
            return false;
        }
        m_nPort = m_listener.GetLocalPort();
        m_bRunning = true;
        m_housekeeper = std::thread([this] { Housekeeping(); });
        return true;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_bRunning) {
                return;
            }
            m_bStopping = true;
            m_cv.notify_all();
        }
        // Handshakes still running see m_bStopping and refuse their pair.
        m_listener.Close();
        m_housekeeper.join();
        std::map<DWORD, std::unique_ptr<CServerConnection>> connections;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connections.swap(m_connections);
            m_dead.clear();
        }
        for (auto& entry : connections) {
            m_core.RemovePeer(entry.first);
            entry.second->Close();
        }
        connections.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dead.clear();  // losses reported while the connections closed
        m_bRunning = false;
        m_bStopping = false;
        m_nPort = 0;
    }

    unsigned int GetPort() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nPort;
    }

    // Runs on a handshake thread of the listener.
    void OnAccepted(CKXSocket& listener) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopping) {
            listener.AbortConnectedSocket();
            return;
        }
        std::unique_ptr<CServerConnection> connection(new CServerConnection(*this));
        listener.SetConnectedSocket(*connection);
        connection->m_dwMachineId = m_core.AddPeer(connection.get());
        connection->StartRecvThread();
        m_connections[connection->m_dwMachineId] = std::move(connection);
    }

    // Runs on a connection's receive threads.
    void OnMessage(CServerConnection& connection, const unsigned char* data, int size,
                   DWORD flags) override {
        m_core.OnMessage(connection.m_dwMachineId, data, size, flags, timeGetTime());
    }

    // Runs on a connection's stream receive thread, which ends after it: the housekeeper
    // closes the connection (its own threads cannot).
    void OnStreamLost(CServerConnection& connection, unsigned long error) override {
        if (error != 0 && m_log) {
            Log("machine " + std::to_string(connection.m_dwMachineId) + ": '" +
                CKXSocket::GetErrorString(error) + "' on the stream channel");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dead.push_back(connection.m_dwMachineId);
        m_cv.notify_all();
    }

    void Log(const std::string& line) override {
        if (m_log) {
            m_log(line);
        }
    }

    const KXServerOptions m_options;
    const KXServerLogFn m_log;
    CKXServerCore m_core;

private:
    // Closes the connections of clients that went away and sends the latency probes.
    void Housekeeping() {
        using Clock = std::chrono::steady_clock;
        const auto interval = std::chrono::milliseconds(m_options.dwLatencyIntervalMs);
        auto nextProbe = Clock::now() + interval;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            auto wake = [&] { return m_bStopping || !m_dead.empty(); };
            if (m_options.dwLatencyIntervalMs == 0) {
                m_cv.wait(lock, wake);
            } else {
                m_cv.wait_until(lock, nextProbe, wake);
            }
            if (m_bStopping) {
                return;
            }
            std::vector<std::unique_ptr<CServerConnection>> dead;
            for (DWORD id : m_dead) {
                auto it = m_connections.find(id);
                if (it != m_connections.end()) {
                    dead.push_back(std::move(it->second));
                    m_connections.erase(it);
                }
            }
            m_dead.clear();
            lock.unlock();
            for (auto& connection : dead) {
                m_core.RemovePeer(connection->m_dwMachineId);
                connection->Close();
            }
            dead.clear();
            if (m_options.dwLatencyIntervalMs != 0 && Clock::now() >= nextProbe) {
                m_core.Tick(timeGetTime());
                nextProbe += interval;
                if (nextProbe < Clock::now()) {
                    nextProbe = Clock::now() + interval;  // fell behind: no burst of probes
                }
            }
            lock.lock();
        }
    }

    CListenSocket m_listener;
    std::thread m_housekeeper;

    // Guarded by m_mutex; m_cv wakes the housekeeper.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bRunning = false;
    bool m_bStopping = false;
    unsigned int m_nPort = 0;
    std::map<DWORD, std::unique_ptr<CServerConnection>> m_connections;
    std::vector<DWORD> m_dead;  // machine ids whose stream was lost
};

CKXServer::CKXServer(const KXServerOptions& options, KXServerLogFn log)
    : m_pImpl(new CImpl(options, std::move(log))) {}

CKXServer::~CKXServer() { m_pImpl->Stop(); }

bool CKXServer::Start() { return m_pImpl->Start(); }

unsigned int CKXServer::GetPort() const { return m_pImpl->GetPort(); }

void CKXServer::Stop() { m_pImpl->Stop(); }

long CKXServer::CallDummyFunc(DWORD dwMachineId, int argument, int& result, DWORD timeOutMs) {
    return m_pImpl->m_core.CallDummyFunc(dwMachineId, argument, result, timeOutMs);
}

bool CKXServer::WaitForJoined(std::size_t n, DWORD timeOutMs) {
    return m_pImpl->m_core.WaitForJoined(n, timeOutMs);
}

bool CKXServer::WaitForLatencySamples(DWORD dwMachineId, DWORD n, DWORD timeOutMs) {
    return m_pImpl->m_core.WaitForLatencySamples(dwMachineId, n, timeOutMs);
}

bool CKXServer::GetRow(DWORD dwTableId, DWORD dwRowKey, std::vector<unsigned char>& row) const {
    return m_pImpl->m_core.GetRow(dwTableId, dwRowKey, row);
}

KXServerStats CKXServer::GetStats() const { return m_pImpl->m_core.GetStats(); }

std::vector<KXServerPeerStats> CKXServer::GetPeers() const { return m_pImpl->m_core.GetPeers(); }

std::string CKXServer::GetStatsLine() const { return m_pImpl->m_core.GetStatsLine(); }
