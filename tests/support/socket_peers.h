#ifndef KXC_TESTS_SUPPORT_SOCKET_PEERS_H_
#define KXC_TESTS_SUPPORT_SOCKET_PEERS_H_

// Loopback peers for socket tests: a socket that records what its threads deliver, a
// listening server built on it, and a raw server that plays the server half of the
// pairing handshake by hand so that tests can misbehave on purpose.
// Every wait is bounded (kPeerWait).

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxc/socket/kx_socket.h"

constexpr auto kPeerWait = std::chrono::seconds(10);

// A stream and the accepting side of a loopback connection on port 0, as raw sockets.
struct CRawStreamPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};

// Listens on 127.0.0.1, port 0. Returns the socket and its port.
SOCKET RawListen(unsigned short& port);
// The local port of a socket.
unsigned short LocalPort(SOCKET s);
// Sends all bytes; false on failure.
bool RawSendAll(SOCKET s, const void* data, int n);
// Reads exactly n bytes within kPeerWait; false on close, failure or time-out.
bool RawRecvAll(SOCKET s, void* data, int n);

class CRecordingSocket : public CKXSocket {
public:
    struct Message {
        std::vector<unsigned char> data;
        unsigned long flags;
    };
    struct ReadError {
        unsigned long error;
        SOCKTYPE type;
    };

    // Wait until at least n messages / read errors / warnings have come.
    bool WaitForMessages(size_t n);
    bool WaitForReadErrors(size_t n);
    std::vector<Message> Messages();
    std::vector<ReadError> ReadErrors();
    std::vector<std::string> Warnings();

    // The local port of the stream socket (0 when none).
    unsigned short StreamPort();
    // The datagram socket's peer address (for the handshake's pairing checks).
    bool DatagramPeer(sockaddr_in& peer);

    // Sends bytes as one datagram straight on the datagram socket, past Send's checks.
    bool SendRawDatagram(const void* data, int n);

    CAsyncSendThread& TcpSender() { return m_tcpSender; }
    CAsyncSendThread& UdpSender() { return m_udpSender; }

    // Called on the receiving thread before OnReceived records, when set.
    std::function<void(const Message&)> m_onReceived;
    // Exceptions handed to ProcessException.
    std::atomic<int> m_nExceptions{0};

protected:
    void OnReceived(unsigned char* data, int size, unsigned long flags) override;
    bool OnReadError(unsigned long error, SOCKTYPE type) override;
    void ProcessWarning(const char* text) override;
    void ProcessException(CException* e) override;

private:
    bool WaitFor(const std::function<bool()>& done);
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Message> m_messages;
    std::vector<ReadError> m_readErrors;
    std::vector<std::string> m_warnings;
};

// A listening CKXSocket on 127.0.0.1:0 semantics (any address, port 0). Each accepted pair
// goes to a new CRecordingSocket with its receive threads started, unless m_bRefuse.
class CTestServer : public CRecordingSocket {
public:
    ~CTestServer() override;
    bool Start();
    unsigned short Port() const { return m_port; }
    bool WaitForAccepted(size_t n);
    size_t AcceptedCount();
    CRecordingSocket* Peer(size_t i);

    std::atomic<bool> m_bRefuse{false};
    std::atomic<bool> m_bTakeNothing{false};  // OnAccepted does nothing at all

protected:
    void OnAccepted() override;

private:
    unsigned short m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::unique_ptr<CRecordingSocket>> m_peers;
    size_t m_nAccepted = 0;
};

// The server half of the pairing handshake done by hand, for one client, on a thread.
class CRawServer {
public:
    enum Behaviour {
        kNormal,    // answer the first datagram with the acceptance
        kSilent,    // read datagrams, never answer
        kBadMagic,  // send a record with a wrong magic
        kStalling,  // answer the first datagram with half the acceptance, then nothing
    };
    explicit CRawServer(Behaviour behaviour);
    ~CRawServer();
    unsigned short Port() const { return m_port; }
    // Waits for the handshake thread to finish; the accepted stream stays open.
    bool Finish();
    // After Finish: the accepted stream (owned by this object) and the datagrams seen.
    SOCKET Stream() const { return m_stream; }
    int Datagrams() const { return m_nDatagrams; }
    // Closes the accepted stream with a reset instead of a graceful close.
    void Reset();

private:
    void Run();
    Behaviour m_behaviour;
    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_stream = INVALID_SOCKET;
    SOCKET m_udp = INVALID_SOCKET;
    unsigned short m_port = 0;
    int m_nDatagrams = 0;
    std::thread m_thread;
};

#endif  // KXC_TESTS_SUPPORT_SOCKET_PEERS_H_
