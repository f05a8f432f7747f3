#include "kxc/socket/kx_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/socket_peers.h"

namespace {

class SocketTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        CKXSocket::HandshakeTimeOut = 10000;
        CKXSocket::bTCPSendOnly = false;
        CKXSocket::forceLatency = 0;
    }
    void TearDown() override { CKXSocket::CleanUp(); }
};

TEST_F(SocketTest, ErrorTextsAndDestroyedCodes) {
    struct Case {
        unsigned long code;
        const char* text;
    } texts[] = {
        {0, "<ALREADY GRACEFULLY CLOSED>"},
        {6, "WSA_INVALID_HANDLE(OS dependent) :Specified event object handle is invalid. "},
        {10013, "WSAEACCES(10013):Permission denied. "},  // no blank before the colon
        {10054, "WSAECONNRESET(10054) :Connection reset by peer. "},
        {10101, "WSAEDISCON(10094) :Graceful shutdown in progress. "},
        {11004, "WSANO_DATA(11004) :Valid name, no data record of requested type. "},
        {10059, "<UNKNOWN ERROR>"},  // a real code the table does not list
        {1, "<UNKNOWN ERROR>"},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(CKXSocket::GetErrorString(c.code), c.text);
    }
    for (unsigned long code : {0ul, 10038ul, 10053ul, 10054ul, 10058ul, 10061ul, 10064ul}) {
        EXPECT_TRUE(IsSocketDestroyedError(code)) << code;
    }
    for (unsigned long code : {10060ul, 10035ul, 10040ul, 10022ul, 10065ul}) {
        EXPECT_FALSE(IsSocketDestroyedError(code)) << code;
    }
}

TEST_F(SocketTest, FlagConversions) {
    EXPECT_EQ(CKXSocket::SockTypeToFlags(SOCKTYPE_TCP), 1u);
    EXPECT_EQ(CKXSocket::SockTypeToFlags(SOCKTYPE_UDP), 2u);
    EXPECT_EQ(CKXSocket::SockTypeToFlags(SOCKTYPE_NONE), 0u);
    struct Case {
        DWORD flags;
        SOCKTYPE type;
    } cases[] = {{1, SOCKTYPE_TCP},  {2, SOCKTYPE_UDP},  {3, SOCKTYPE_TCP},
                 {0, SOCKTYPE_NONE}, {4, SOCKTYPE_NONE}, {6, SOCKTYPE_UDP}};
    for (const Case& c : cases) {
        EXPECT_EQ(CKXSocket::FlagsToSockType(c.flags), c.type) << c.flags;
    }
}

TEST_F(SocketTest, IdleSocketStateAndQueries) {
    CRecordingSocket s;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetMinRecvElapsedTick(), 0xFFFFFFFFu);
    EXPECT_EQ(s.GetCurRecvElapsedTick(), 0xFFFFFFFFu);
    EXPECT_EQ(s.GetMaxRecvElapsedTick(), 0u);
    unsigned char buffer[4];
    EXPECT_EQ(s.Receive(SOCKTYPE_NONE, buffer, sizeof buffer), 0);
    EXPECT_EQ(s.GetMessagesReceived(), 0u);
    int count = -1;
    EXPECT_FALSE(s.AsyncGetRecvBuffer(SOCKTYPE_TCP, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(s.GetRecvBuffer(SOCKTYPE_UDP, count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(s.GetRecvBuffer(SOCKTYPE_TCP, count));
    EXPECT_FALSE(s.Socket(SOCK_STREAM, 0, AF_INET));  // TCP option 0x1002 is refused here
    EXPECT_TRUE(s.IsEmpty());
    s.Close();
    s.Close();  // idle: returns at once, again
}

// A client and a server socket through the handshake; frames of 0, 1 and 8190 bytes and a
// datagram reach the accepted socket's receive threads, the empty frame is skipped.
TEST_F(SocketTest, HandshakeThenFramesAndDatagramsArrive) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    CRecordingSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.WaitForAccepted(1));
    CRecordingSocket* peer = server.Peer(0);
    ASSERT_NE(peer, nullptr);

    std::vector<unsigned char> big(8190);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<unsigned char>(i * 7);
    }
    ASSERT_TRUE(client.Send("", 0, 1));
    ASSERT_TRUE(client.Send("A", 1, 1));
    ASSERT_TRUE(client.Send(big.data(), 8190, 1));
    ASSERT_TRUE(client.Send("dgram", 5, 2));
    ASSERT_TRUE(peer->WaitForMessages(3));
    auto messages = peer->Messages();
    std::vector<unsigned char> stream[2];
    std::string datagram;
    for (const auto& m : messages) {
        if (m.flags == 1) {
            ASSERT_LT(stream[0].empty() ? 0 : 1, 2);
            (stream[0].empty() ? stream[0] : stream[1]) = m.data;
        } else {
            EXPECT_EQ(m.flags, 2u);
            datagram.assign(m.data.begin(), m.data.end());
        }
    }
    EXPECT_EQ(stream[0], std::vector<unsigned char>{'A'});
    EXPECT_EQ(stream[1], big);
    EXPECT_EQ(datagram, "dgram");
    // Statistics count payload bytes and messages, the empty frame included.
    EXPECT_EQ(client.GetMessagesSent(), 4u);
    EXPECT_EQ(client.GetBytesSent(), 1u + 8190u + 5u);
    EXPECT_EQ(peer->GetMessagesReceived(), 4u);
    EXPECT_EQ(peer->GetBytesReceived(), 1u + 8190u + 5u);
    EXPECT_NE(peer->GetMaxRecvElapsedTick(), 0xFFFFFFFFu);

    CString address;
    unsigned int port = 0;
    ASSERT_TRUE(peer->GetPeerName(address, port));
    EXPECT_STREQ(static_cast<const char*>(address), "127.0.0.1");
    EXPECT_EQ(port, client.StreamPort());
    client.Close();
    EXPECT_TRUE(client.IsEmpty());
}

// The datagram thread drops and counts a datagram longer than 8190 bytes and skips an
// empty one; neither ends it, and nothing arrives cut short.
TEST_F(SocketTest, OversizeAndEmptyDatagramsDoNotEndTheDatagramThread) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    CRecordingSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.WaitForAccepted(1));
    CRecordingSocket* peer = server.Peer(0);
    std::vector<unsigned char> big(8191, 'b');
    ASSERT_TRUE(client.SendRawDatagram(big.data(), static_cast<int>(big.size())));
    ASSERT_TRUE(client.SendRawDatagram("", 0));
    ASSERT_TRUE(client.Send("ok", 2, 2));
    ASSERT_TRUE(peer->WaitForMessages(1));
    auto messages = peer->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::string(messages[0].data.begin(), messages[0].data.end()), "ok");
    EXPECT_EQ(messages[0].flags, 2u);
    EXPECT_EQ(peer->GetDroppedDatagrams(), 1u);
    EXPECT_TRUE(peer->ReadErrors().empty());
    client.Close();
}

TEST_F(SocketTest, ConnectResolvesNamesAndRejectsBadHosts) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    CRecordingSocket client;
    ASSERT_TRUE(client.Connect("localhost", server.Port()));
    EXPECT_FALSE(client.Connect("127.0.0.1", server.Port()));  // already connected
    EXPECT_EQ(WSAGetLastError(), WSAEISCONN);
    client.Close();
    EXPECT_FALSE(client.Connect(nullptr, server.Port()));
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_TRUE(client.IsEmpty());
    // The object connects again after Close.
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    client.Close();
}

TEST_F(SocketTest, BadMagicFailsBeforeAnyDatagram) {
    CRawServer raw(CRawServer::kBadMagic);
    CRecordingSocket client;
    EXPECT_FALSE(client.Connect("127.0.0.1", raw.Port()));
    EXPECT_TRUE(client.IsEmpty());
    raw.Finish();
    EXPECT_EQ(raw.Datagrams(), 0);
}

// A server that never answers gets a datagram per attempt, five in all; one that stalls
// inside the acceptance gets no more datagrams, and its time-outs count all the same.
TEST_F(SocketTest, UnansweredHandshakesFailAfterFiveTimeOuts) {
    CKXSocket::HandshakeTimeOut = 100;
    struct Case {
        const char* name;
        CRawServer::Behaviour behaviour;
        int datagrams;
    } cases[] = {{"silent", CRawServer::kSilent, 5}, {"stalling", CRawServer::kStalling, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRawServer raw(c.behaviour);
        CRecordingSocket client;
        EXPECT_FALSE(client.Connect("127.0.0.1", raw.Port()));
        EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
        EXPECT_TRUE(client.IsEmpty());
        raw.Finish();
        EXPECT_EQ(raw.Datagrams(), c.datagrams);
    }
}

// Raw stream input after a good handshake, read with Receive.
class RawStreamTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        ASSERT_TRUE(client.Connect("127.0.0.1", raw.Port()));
        ASSERT_TRUE(raw.Finish());
    }
    void TearDown() override {
        client.Close();
        SocketTest::TearDown();
    }
    // Members whose destructors may throw live behind pointers: a fixture's destructor
    // cannot.
    std::unique_ptr<CRawServer> rawServer = std::make_unique<CRawServer>(CRawServer::kNormal);
    std::unique_ptr<CRecordingSocket> clientSocket = std::make_unique<CRecordingSocket>();
    CRawServer& raw = *rawServer;
    CRecordingSocket& client = *clientSocket;
};

TEST_F(RawStreamTest, FrameDribbledOneByteAtATimeArrivesWhole) {
    const unsigned char frame[] = {5, 0, 'h', 'e', 'l', 'l', 'o'};
    std::thread dribbler([&] {
        for (unsigned char byte : frame) {
            RawSendAll(raw.Stream(), &byte, 1);
        }
    });
    unsigned char buffer[16] = {};
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer, sizeof buffer), 5);
    dribbler.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
}

// Frames that arrive together are read through the socket's buffer: each Receive still
// gives one frame, and the waiting-bytes query counts what is buffered as well.
TEST_F(RawStreamTest, FramesArrivingTogetherAreReadOneByOneAndCountedAsWaiting) {
    const unsigned char frames[] = {2, 0, 'a', 'b', 3, 0, 'c', 'd', 'e', 1, 0, 'f'};
    ASSERT_TRUE(RawSendAll(raw.Stream(), frames, sizeof frames));
    unsigned char buffer[8] = {};
    ASSERT_EQ(client.Receive(SOCKTYPE_TCP, buffer, sizeof buffer), 2);
    int waiting = 0;
    ASSERT_TRUE(client.GetRecvBuffer(SOCKTYPE_TCP, waiting));
    EXPECT_EQ(waiting, 8);  // the two frames behind, wherever they are
    ASSERT_EQ(client.Receive(SOCKTYPE_TCP, buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "cde");
    ASSERT_EQ(client.Receive(SOCKTYPE_TCP, buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'f');
    ASSERT_TRUE(client.GetRecvBuffer(SOCKTYPE_TCP, waiting));
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(client.GetMessagesReceived(), 3u);
    EXPECT_EQ(client.GetBytesReceived(), 6u);
}

// A receive time-out inside a frame loses none of its bytes: the next Receive returns the
// whole frame once the rest has come, and the frame after it is intact.
TEST_F(RawStreamTest, TimeOutInsideAFrameKeepsItsBytes) {
    ASSERT_TRUE(client.SetTimeOut(0, 100));
    const unsigned char head[] = {4, 0, 'a', 'b'};
    ASSERT_TRUE(RawSendAll(raw.Stream(), head, sizeof head));
    unsigned char buffer[8] = {};
    EXPECT_EQ(client.ReceiveMessage(SOCKTYPE_TCP, buffer, sizeof buffer), -1);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    const unsigned char rest[] = {'c', 'd', 2, 0, 'x', 'y'};
    ASSERT_TRUE(RawSendAll(raw.Stream(), rest, sizeof rest));
    ASSERT_EQ(client.ReceiveMessage(SOCKTYPE_TCP, buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    ASSERT_EQ(client.ReceiveMessage(SOCKTYPE_TCP, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "xy");
}

// A frame longer than the socket's read buffer (only a caller with a large buffer can take
// one) is read whole, and the frame behind it too.
TEST_F(RawStreamTest, FrameLongerThanTheReadBufferIsReadWhole) {
    const int length = 40000;
    std::vector<unsigned char> frames(2 + length + 3);
    frames[0] = length & 0xFF;
    frames[1] = length >> 8;
    for (int i = 0; i < length; ++i) {
        frames[2 + i] = static_cast<unsigned char>(i * 7);
    }
    frames[2 + length] = 1;
    frames[2 + length + 1] = 0;
    frames[2 + length + 2] = 'z';
    std::thread sender(
        [&] { RawSendAll(raw.Stream(), frames.data(), static_cast<int>(frames.size())); });
    std::vector<unsigned char> buffer(65535);
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer.data(), static_cast<int>(buffer.size())), length);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, frames.begin() + 2));
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer.data(), static_cast<int>(buffer.size())), 1);
    EXPECT_EQ(buffer[0], 'z');
    sender.join();
}

TEST_F(RawStreamTest, FrameLongerThanTheBufferFailsAndClosesTheStream) {
    // 9000 bytes announced: more than any buffer the library reads into.
    std::vector<unsigned char> frame(2 + 9000, 0x55);
    frame[0] = 9000 & 0xFF;
    frame[1] = 9000 >> 8;
    ASSERT_TRUE(RawSendAll(raw.Stream(), frame.data(), static_cast<int>(frame.size())));
    std::vector<unsigned char> buffer(8190 + 16, 0xEE);
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer.data(), 8190), 0);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_TRUE(client.IsEmpty());
    EXPECT_EQ(buffer[0], 0xEE);  // nothing written
    EXPECT_EQ(buffer[8190], 0xEE);
    EXPECT_EQ(client.GetMessagesReceived(), 0u);
    // Later reads fail with a "destroyed" code, so receive loops end.
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer.data(), 8190), 0);
    EXPECT_TRUE(IsSocketDestroyedError(WSAGetLastError()));
}

TEST_F(RawStreamTest, EmptyFrameIsToldFromAFailureByReceiveMessage) {
    const unsigned char frames[] = {0, 0, 1, 0, 'x'};
    ASSERT_TRUE(RawSendAll(raw.Stream(), frames, sizeof frames));
    unsigned char buffer[8];
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, nullptr, 0), 0);  // nothing to put anywhere
    EXPECT_FALSE(client.IsEmpty());
    EXPECT_EQ(client.ReceiveMessage(SOCKTYPE_TCP, buffer, sizeof buffer), 1);
    EXPECT_EQ(client.GetMessagesReceived(), 2u);
}

TEST_F(RawStreamTest, PeerClosingInsideAFrameIsAGracefulFailure) {
    const unsigned char part[] = {10, 0, 'a', 'b', 'c'};
    ASSERT_TRUE(RawSendAll(raw.Stream(), part, sizeof part));
    kxsock::shutdown(raw.Stream(), SD_SEND);
    unsigned char buffer[16];
    WSASetLastError(12345);
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer, sizeof buffer), 0);
    EXPECT_EQ(WSAGetLastError(), 0);
    EXPECT_EQ(client.GetMessagesReceived(), 0u);
    EXPECT_EQ(client.GetBytesReceived(), 0u);
}

TEST_F(RawStreamTest, ResetReadsAsConnectionReset) {
    raw.Reset();
    unsigned char buffer[16];
    EXPECT_EQ(client.Receive(SOCKTYPE_TCP, buffer, sizeof buffer), 0);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

// Close from another thread wakes a thread blocked in Receive, and the descriptor is
// not released under it.
TEST_F(RawStreamTest, CloseWakesAThreadBlockedInReceive) {
    int result = -1;
    int error = -1;
    std::thread reader([&] {
        unsigned char buffer[16];
        result = client.ReceiveMessage(SOCKTYPE_TCP, buffer, sizeof buffer);
        error = WSAGetLastError();
    });
    // The reader may or may not be blocked yet; either way it must end.
    client.Close();
    reader.join();
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(IsSocketDestroyedError(error)) << error;
}

// A sender blocked in send because the peer reads nothing is woken by Close, and two
// threads may close at once.
TEST_F(RawStreamTest, CloseEndsABlockedSenderAndMayRunTwiceAtOnce) {
    std::vector<unsigned char> frame(8190, 's');
    client.SetAsyncSendQueueLimit(4000, 4000 * 8190);
    for (int i = 0; i < 4000; ++i) {  // 32 MB: far more than the socket buffers hold
        ASSERT_TRUE(client.AsyncSend(frame.data(), static_cast<int>(frame.size()), 1, 0, 0));
    }
    client.StartRecvThread();
    std::thread other([&] { client.Close(); });
    client.Close();
    other.join();
    EXPECT_TRUE(client.IsEmpty());
    EXPECT_FALSE(client.TcpSender().GetWorking());
    EXPECT_GT(client.CancelSend(0ul), 0);  // what could not be sent stays queued
}

// The socket's own receive threads: a graceful close is reported once as error 0 on the
// stream thread, which ends; Close then returns.
TEST_F(SocketTest, ReceiveThreadsReportAGracefulCloseOnce) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    CRecordingSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(server.WaitForAccepted(1));
    CRecordingSocket* peer = server.Peer(0);
    client.Close();
    ASSERT_TRUE(peer->WaitForReadErrors(1));
    auto errors = peer->ReadErrors();
    EXPECT_EQ(errors[0].error, 0u);
    EXPECT_EQ(errors[0].type, SOCKTYPE_TCP);
    int count = -1;
    EXPECT_TRUE(peer->AsyncGetRecvBuffer(SOCKTYPE_TCP, count));
    peer->Close();
    errors = peer->ReadErrors();
    ASSERT_EQ(errors.size(), 2u);  // the datagram thread ends on Close
    EXPECT_EQ(errors[1].type, SOCKTYPE_UDP);
    EXPECT_FALSE(peer->AsyncGetRecvBuffer(SOCKTYPE_TCP, count));
}

TEST_F(SocketTest, ExceptionFromOnReceivedEndsTheThreadThroughProcessException) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    // The message must have reached the receive thread before Close, or Close may end
    // the thread first. (Made before the socket, so it outlives the socket's threads.)
    std::promise<void> received;
    CRecordingSocket client;
    client.m_onReceived = [&](const CRecordingSocket::Message&) {
        received.set_value();
        throw new CException();
    };
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    client.StartRecvThread();
    ASSERT_TRUE(server.WaitForAccepted(1));
    ASSERT_TRUE(server.Peer(0)->Send("x", 1, 1));
    ASSERT_EQ(received.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    client.Close();  // returns: the stream thread has ended
    EXPECT_EQ(client.m_nExceptions.load(), 1);
    EXPECT_TRUE(client.Messages().empty());
}

// The client connection's socket closes itself, threads and all, when destroyed.
TEST_F(SocketTest, ClientSocketClosesItselfAndReadsErrorsSilently) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    auto client = std::make_unique<CClSocket>();
    EXPECT_EQ(client->m_pClient, nullptr);
    ASSERT_TRUE(client->Connect("127.0.0.1", server.Port()));
    client->StartRecvThread();
    ASSERT_TRUE(server.WaitForAccepted(1));
    server.Peer(0)->Close();  // the client's stream thread reads the end and stops
    client.reset();
    ASSERT_TRUE(server.Peer(0)->IsEmpty());
}

TEST_F(SocketTest, TimeOutsAreSetAndReadInMilliseconds) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    CRecordingSocket client;
    int send = -1, recv = -1;
    EXPECT_FALSE(client.GetTimeOut(send, recv));
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(client.SetTimeOut(0, 5000));  // only the receive time-out
    ASSERT_TRUE(client.GetTimeOut(send, recv));
    EXPECT_EQ(send, 0);
    EXPECT_EQ(recv, 5000);
    ASSERT_TRUE(client.SetTimeOut(2000, 0));
    ASSERT_TRUE(client.GetTimeOut(send, recv));
    EXPECT_EQ(send, 2000);
    EXPECT_EQ(recv, 5000);
    int remaining = 0;
    EXPECT_TRUE(client.GetRecvBufferRemaining(SOCKTYPE_TCP, remaining));
    EXPECT_GT(remaining, 0);
    EXPECT_TRUE(client.GetUDPRecvBufferRemaining(remaining));
    EXPECT_GT(remaining, 0);
    client.Close();
}

// The stream socket's keep-alive as the system holds it: the defaults after Connect, new
// values applied at once (seconds rounded up, probes clamped), and probes off.
class CKeepAliveProbe : public CKXSocket {
public:
    ~CKeepAliveProbe() override { Close(); }
    std::string Options() {
        CKXSocketHandle::CUse tcp(m_hTcpSocket);
        std::string text;
        for (auto [level, name] : {std::pair{SOL_SOCKET, SO_KEEPALIVE}, {IPPROTO_TCP, TCP_KEEPIDLE},
                                   {IPPROTO_TCP, TCP_KEEPINTVL}, {IPPROTO_TCP, TCP_KEEPCNT},
                                   {IPPROTO_TCP, TCP_USER_TIMEOUT}}) {
            int value = -1;
            int cb = sizeof value;
            kxsock::getsockopt(tcp.Get(), level, name, reinterpret_cast<char*>(&value), &cb);
            text += std::to_string(value) + " ";
        }
        return text;
    }
};

TEST_F(SocketTest, KeepAliveDefaultsAndChangesReachTheStreamSocket) {
    CTestServer server;
    ASSERT_TRUE(server.Start());
    auto client = std::make_unique<CKeepAliveProbe>();
    DWORD idle = 0, interval = 0, probes = 0, userTimeOut = 0;
    client->GetKeepAlive(idle, interval, probes, userTimeOut);
    EXPECT_EQ(idle, CKXSocket::kDefKeepAliveIdleMs);
    EXPECT_EQ(userTimeOut, CKXSocket::kDefUserTimeOutMs);
    EXPECT_TRUE(client->SetKeepAlive(idle, interval, probes, userTimeOut));  // no socket yet
    ASSERT_TRUE(client->Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(client->Options(), "1 10 2 3 16000 ");
    ASSERT_TRUE(client->SetKeepAlive(1500, 999, 500, 700));
    EXPECT_EQ(client->Options(), "1 2 1 127 700 ");
    ASSERT_TRUE(client->SetKeepAlive(0, 2000, 3, 0));
    EXPECT_EQ(client->Options().substr(0, 2), "0 ");
    client->GetKeepAlive(idle, interval, probes, userTimeOut);
    EXPECT_EQ(idle, 0u);
    EXPECT_EQ(probes, 3u);
}

}  // namespace
