// Network paths of the library side by side with their anchors, all over loopback in one
// process: the kernel's own floor (raw framed TCP written here), the same with thread
// hand-offs where the library has them, and ENet as a third-party peer.
//
// Latency benchmarks run 2,000 round trips to warm up and then time 20,000 one by one;
// they report the percentiles as counters (p50_us, p99_us, p999_us, max_us) and the mean
// as the manual time. Throughput benchmarks move batches of 256 messages of 64 bytes;
// one iteration lasts until the receiving side has counted the whole batch with the
// sequence check, and items_per_second is the message rate. Names start with net/; the
// ratio table (bench/ratio_table.py) refers to them.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "bench/support/enet_peer.h"
#include "bench/support/loopback_peer.h"
#include "kxc/client/zt_client.h"
#include "kxc/rpc/rpc_state.h"
#include "kxc/socket/kx_socket.h"
#include "tools/kxserver/kx_server.h"

namespace {

constexpr int kWarmUp = 2000;
constexpr int kRoundTrips = 20000;
constexpr int kBatch = 256;
using Clock = std::chrono::steady_clock;

double MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Sorts the samples (microseconds) and reports percentiles as counters and their mean
// as the iteration's time.
void ReportLatency(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[i];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
    state.counters["max_us"] = samples.back();
}

// Warms up, then times kRoundTrips calls of roundTrip one by one.
void MeasureLatency(benchmark::State& state, const std::function<bool()>& roundTrip) {
    std::vector<double> samples;
    samples.reserve(kRoundTrips);
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp; ++i) {
            if (!roundTrip()) {
                state.SkipWithError("round trip failed during warm-up");
                return;
            }
        }
        double total = 0;
        for (int i = 0; i < kRoundTrips; ++i) {
            Clock::time_point start = Clock::now();
            if (!roundTrip()) {
                state.SkipWithError("round trip failed");
                return;
            }
            samples.push_back(MicrosecondsSince(start));
            total += samples.back();
        }
        state.SetIterationTime(total / kRoundTrips / 1e6);
    }
    ReportLatency(state, samples);
}

// One batch after another: send(first sequence) queues or sends kBatch messages, and the
// iteration lasts until gate has counted them.
void MeasureThroughput(benchmark::State& state, CCountGate& gate,
                       const std::function<bool(uint32_t)>& send) {
    uint64_t sent = 0;
    for (auto _ : state) {
        if (!send(static_cast<uint32_t>(sent))) {
            state.SkipWithError("send failed");
            return;
        }
        sent += kBatch;
        if (!gate.WaitFor(sent)) {
            state.SkipWithError(gate.Broken() ? "sequence broken" : "messages missing");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

// ---------------------------------------------------------------------------------------
// Raw TCP anchors.

// Reads frames off a stream on its own thread and hands each to the benchmark thread.
class CHandOffReader {
public:
    explicit CHandOffReader(int s)
        : m_thread([this, s] {
              CFrameReader reader(s);
              const unsigned char* payload = nullptr;
              for (int n; (n = reader.Next(payload)) >= 0;) {
                  m_queue.Push(payload, n);
              }
              m_queue.Stop();
          }) {}
    ~CHandOffReader() { m_thread.join(); }
    CHandOffQueue& Queue() { return m_queue; }

private:
    CHandOffQueue m_queue;
    std::thread m_thread;
};

// handOffs: 0 none, 1 one on the client side, 2 one on each side.
void BM_RawPingPong(benchmark::State& state, int handOffs) {
    CLoopbackPeer peer(CLoopbackPeer::kEcho, false, handOffs == 2);
    int s = ConnectLoopback(peer.Port());
    if (s < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    uint32_t sequence = 0;
    if (handOffs == 0) {
        CFrameReader reader(s);
        MeasureLatency(state, [&] {
            const unsigned char* payload = nullptr;
            return SendFrame(s, kBenchKind, ++sequence, kBenchMessage) &&
                   reader.Next(payload) == kBenchMessage &&
                   SequenceOf(payload, kBenchMessage) == sequence;
        });
    } else {
        CHandOffReader reader(s);
        CHandOffQueue::Item item;
        MeasureLatency(state, [&] {
            return SendFrame(s, kBenchKind, ++sequence, kBenchMessage) &&
                   reader.Queue().Pop(item) && SequenceOf(item.data, item.size) == sequence;
        });
        ::shutdown(s, SHUT_RDWR);
    }
    ::close(s);
}

// A blaster's end and a reader's end of one loopback stream.
struct CRawStream {
    CRawStream() : peer(CLoopbackPeer::kQuiet, false) {
        reader = ConnectLoopback(peer.Port());
        blaster = peer.Stream();
    }
    ~CRawStream() {
        if (reader >= 0) {
            ::shutdown(reader, SHUT_RDWR);
            ::close(reader);
        }
    }
    CLoopbackPeer peer;
    int reader = -1;
    int blaster = -1;
};

bool BlastBatch(int s, uint32_t first) {
    std::vector<unsigned char> frames = BuildFrames(first, kBatch, kBenchMessage);
    return SendAllBytes(s, frames.data(), frames.size());
}

// Receive side: batches written with one send each are read (0) with a buffered reader
// that counts, (1) with a buffered reader that hands each frame to a counting thread,
// (2) with two recv calls per frame (length, then payload) and the same hand-off.
void BM_RawRecv(benchmark::State& state, int shape) {
    CRawStream stream;
    if (stream.reader < 0 || stream.blaster < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    CCountGate gate;
    CHandOffQueue queue;
    std::thread counter;
    if (shape != 0) {
        counter = std::thread([&] {
            CHandOffQueue::Item item;
            while (queue.Pop(item)) {
                gate.Add(SequenceOf(item.data, item.size));
            }
        });
    }
    std::thread reader([&] {
        const int s = stream.reader;
        if (shape == 2) {
            unsigned char frame[2 + 8190];
            for (;;) {
                if (::recv(s, frame, 2, MSG_WAITALL) != 2) {
                    break;
                }
                int n = frame[0] | frame[1] << 8;
                if (::recv(s, frame + 2, static_cast<size_t>(n), MSG_WAITALL) != n) {
                    break;
                }
                queue.Push(frame + 2, n);
            }
        } else {
            CFrameReader frames(s);
            const unsigned char* payload = nullptr;
            for (int n; (n = frames.Next(payload)) >= 0;) {
                if (shape == 0) {
                    gate.Add(SequenceOf(payload, n));
                } else {
                    queue.Push(payload, n);
                }
            }
        }
        queue.Stop();
    });
    MeasureThroughput(state, gate,
                      [&](uint32_t first) { return BlastBatch(stream.blaster, first); });
    ::shutdown(stream.reader, SHUT_RDWR);
    reader.join();
    if (counter.joinable()) {
        counter.join();
    }
}

// Send side: one send per frame on the benchmark thread (0), or through a queue to a
// sender thread that sends each frame with one send (1), to a counting peer.
void BM_RawSend(benchmark::State& state, bool bQueued) {
    CLoopbackPeer peer(CLoopbackPeer::kCount, false);
    int s = ConnectLoopback(peer.Port());
    if (s < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    CHandOffQueue queue;
    std::thread sender;
    if (bQueued) {
        sender = std::thread([&] {
            CHandOffQueue::Item item;
            while (queue.Pop(item)) {
                if (!SendAllBytes(s, item.data, static_cast<size_t>(item.size))) {
                    break;
                }
            }
        });
    }
    MeasureThroughput(state, peer.Gate(), [&](uint32_t first) {
        for (int i = 0; i < kBatch; ++i) {
            if (bQueued) {
                unsigned char frame[2 + kBenchMessage];
                queue.Push(frame, static_cast<int>(
                                      BuildFrame(kBenchKind, first + i, kBenchMessage, frame)));
            } else if (!SendFrame(s, kBenchKind, first + i, kBenchMessage)) {
                return false;
            }
        }
        return true;
    });
    queue.Stop();
    if (sender.joinable()) {
        sender.join();
    }
    ::close(s);
}

// ---------------------------------------------------------------------------------------
// ENet.

void BM_ENetPingPong(benchmark::State& state, bool bReliable) {
    CENetServer server(CENetServer::kEcho);
    CENetClient client;
    if (!client.Connect(server.Port())) {
        state.SkipWithError("ENet connect failed");
        return;
    }
    uint32_t sequence = 0;
    MeasureLatency(state, [&] {
        uint32_t kind = 0;
        uint32_t echoed = 0;
        if (!client.Send(kBenchKind, ++sequence, kBenchMessage, bReliable)) {
            return false;
        }
        client.Flush();
        return client.Receive(kind, echoed) && echoed == sequence;
    });
}

void BM_ENetThroughput(benchmark::State& state, bool bReliable) {
    CENetServer server(CENetServer::kCount);
    CENetClient client;
    if (!client.Connect(server.Port())) {
        state.SkipWithError("ENet connect failed");
        return;
    }
    uint32_t sequence = 0;
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            client.Send(kBenchKind, sequence++, kBenchMessage, bReliable);
        }
        client.Send(kENetBatchEnd, 0, 8, true);
        client.Flush();
        sent += kBatch;
        uint32_t kind = 0;
        uint32_t received = 0;
        if (!client.Receive(kind, received) || kind != kENetBatchEnd || server.Broken()) {
            state.SkipWithError("ENet batch not confirmed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(server.Received()));
    state.counters["lost"] = static_cast<double>(server.Lost());
}

// ---------------------------------------------------------------------------------------
// The library.

// A client connection whose ProcessMessage handles the bench messages: it answers each
// one with the same bytes (synchronously or queued), counts them, or plays the next
// round of a ping-pong chain.
class CBenchClient : public CZTClient {
public:
    enum Mode { kReply, kQueuedReply, kCount, kChain };
    explicit CBenchClient(Mode mode) : m_mode(mode) {}
    ~CBenchClient() noexcept(false) override { Disconnect(true); }

    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override {
        if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
            return true;
        }
        unsigned long sequence = 0;
        packet >> sequence;
        switch (m_mode) {
            case kReply:
            case kQueuedReply:
                RawSend(packet.m_data, packet.GetSize(), 1, m_mode == kQueuedReply);
                break;
            case kCount:
                m_gate.Add(static_cast<uint32_t>(sequence));
                break;
            case kChain:
                Chain(static_cast<uint32_t>(sequence));
                break;
        }
        return true;
    }

    // kChain: sends message 0 and lets ProcessMessage send each next one when the echo
    // of the previous one comes, until `rounds` have come back; the round trips after
    // `warmUp` are kept in m_samples.
    bool StartChain(int warmUp, int rounds) {
        m_nWarmUp = warmUp;
        m_nRounds = rounds;
        m_samples.reserve(static_cast<size_t>(rounds));
        return SendChained(0);
    }

    CCountGate m_gate;
    std::vector<double> m_samples;

private:
    bool SendChained(uint32_t sequence) {
        unsigned char frame[2 + kBenchMessage];
        BuildFrame(kBenchKind, sequence, kBenchMessage, frame);
        m_sent = Clock::now();
        return RawSend(frame + 2, kBenchMessage, 1, false);
    }
    void Chain(uint32_t sequence) {
        double us = MicrosecondsSince(m_sent);
        if (static_cast<int>(sequence) >= m_nWarmUp) {
            m_samples.push_back(us);
        }
        m_gate.Add(sequence);
        if (static_cast<int>(sequence) + 1 < m_nRounds) {
            SendChained(sequence + 1);
        }
    }

    Mode m_mode;
    int m_nWarmUp = 0;
    int m_nRounds = 0;
    Clock::time_point m_sent;
};

// Makes the calling thread ready for blocking calls, bounds them, and connects client.
bool ConnectBenchClient(benchmark::State& state, CBenchClient& client, unsigned int port) {
    RpcThreadInit();
    RpcReplyTimeOut = kBenchWaitMs;
    CKXSocket::StartUp();
    if (client.ConnectToServer("127.0.0.1", port, 0) != CONN_OK) {
        state.SkipWithError("ConnectToServer failed");
        return false;
    }
    return true;
}

// bQueued: the request is queued to the sender thread (as ConnectToServer does) rather
// than sent on the calling thread.
void BM_KxMutualInitialize(benchmark::State& state, bool bQueued) {
    CLoopbackPeer peer(CLoopbackPeer::kEcho, true);
    CBenchClient client(CBenchClient::kCount);
    if (!ConnectBenchClient(state, client, peer.Port())) {
        return;
    }
    MeasureLatency(state, [&] {
        unsigned long id = 0;
        return client.MutualInitialize(0, 1, client.m_versionInfo, 0, id, bQueued) == 0 && id == 2;
    });
}

// A raw peer sends a host message; the client's dispatch thread answers it from
// ProcessMessage, synchronously or queued.
void BM_KxHostRoundTrip(benchmark::State& state, bool bQueued) {
    CLoopbackPeer peer(CLoopbackPeer::kQuiet, true);
    CBenchClient client(bQueued ? CBenchClient::kQueuedReply : CBenchClient::kReply);
    if (!ConnectBenchClient(state, client, peer.Port())) {
        return;
    }
    int s = peer.Stream();
    CFrameReader reader(s);
    uint32_t sequence = 0;
    MeasureLatency(state, [&] {
        const unsigned char* payload = nullptr;
        return SendFrame(s, kBenchKind, ++sequence, kBenchMessage) &&
               reader.Next(payload) == kBenchMessage &&
               SequenceOf(payload, kBenchMessage) == sequence;
    });
}

// The same round trip against the reference server in this process, which echoes host
// messages: the client's ProcessMessage sends the next message when the echo of the
// previous one comes.
void BM_KxHostRoundTripServer(benchmark::State& state) {
    KXServerOptions options;
    options.bEcho = true;
    options.bQuiet = true;
    options.dwLatencyIntervalMs = 0;
    CKXSocket::StartUp();
    CKXServer server(options);
    if (!server.Start()) {
        state.SkipWithError("server start failed");
        return;
    }
    CBenchClient client(CBenchClient::kChain);
    if (!ConnectBenchClient(state, client, server.GetPort())) {
        return;
    }
    for (auto _ : state) {
        if (!client.StartChain(kWarmUp, kWarmUp + kRoundTrips) ||
            !client.m_gate.WaitFor(kWarmUp + kRoundTrips)) {
            state.SkipWithError("chain broken");
            return;
        }
        double total = 0;
        for (double s : client.m_samples) {
            total += s;
        }
        state.SetIterationTime(total / kRoundTrips / 1e6);
    }
    client.Disconnect(true);
    ReportLatency(state, client.m_samples);
}

// A raw peer blasts batches; the client's ProcessMessage counts them.
void BM_KxRecv(benchmark::State& state) {
    CLoopbackPeer peer(CLoopbackPeer::kQuiet, true);
    CBenchClient client(CBenchClient::kCount);
    if (!ConnectBenchClient(state, client, peer.Port())) {
        return;
    }
    int s = peer.Stream();
    MeasureThroughput(state, client.m_gate, [&](uint32_t first) { return BlastBatch(s, first); });
}

// A CKXSocket connected to a counting raw peer.
struct CKxSender {
    CKxSender() : peer(CLoopbackPeer::kCount, true) {
        CKXSocket::StartUp();
        bConnected = socket.Connect("127.0.0.1", peer.Port());
    }
    ~CKxSender() { socket.Close(); }
    CLoopbackPeer peer;
    CKXSocket socket;
    bool bConnected = false;
};

// bBatched: AsyncSend with CKXSocket::bBatchAsyncSend on (every queued frame with one
// send).
void BM_KxSend(benchmark::State& state, bool bAsync, bool bBatched) {
    CKXSocket::bBatchAsyncSend = bBatched;
    CKxSender sender;
    if (!sender.bConnected) {
        state.SkipWithError("connect failed");
        return;
    }
    MeasureThroughput(state, sender.peer.Gate(), [&](uint32_t first) {
        unsigned char frame[2 + kBenchMessage];
        for (int i = 0; i < kBatch; ++i) {
            BuildFrame(kBenchKind, first + i, kBenchMessage, frame);
            bool ok = bAsync ? sender.socket.AsyncSend(frame + 2, kBenchMessage, 1, 0, 0)
                             : sender.socket.Send(frame + 2, kBenchMessage, 1);
            if (!ok) {
                return false;
            }
        }
        return true;
    });
    sender.socket.Close();
    CKXSocket::bBatchAsyncSend = false;
}

double ThreadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The calling thread's own time in one AsyncSend (enqueue and wake the sender), taken as
// thread CPU time over batches of 64 calls so that the sender and the peer, which share
// the CPU, are not counted; call_us is the median batch's time per call.
void BM_KxAsyncSendCall(benchmark::State& state) {
    constexpr int kCalls = 64;
    CKxSender sender;
    if (!sender.bConnected) {
        state.SkipWithError("connect failed");
        return;
    }
    unsigned char frame[2 + kBenchMessage];
    std::vector<double> perCall;
    uint64_t sent = 0;
    for (auto _ : state) {
        double start = ThreadCpuMicroseconds();
        for (int i = 0; i < kCalls; ++i) {
            BuildFrame(kBenchKind, static_cast<uint32_t>(sent + i), kBenchMessage, frame);
            if (!sender.socket.AsyncSend(frame + 2, kBenchMessage, 1, 0, 0)) {
                state.SkipWithError("AsyncSend failed");
                return;
            }
        }
        double us = ThreadCpuMicroseconds() - start;
        perCall.push_back(us / kCalls);
        state.SetIterationTime(us / 1e6);
        sent += kCalls;
        if (!sender.peer.Gate().WaitFor(sent)) {
            state.SkipWithError("messages missing");
            return;
        }
    }
    std::sort(perCall.begin(), perCall.end());
    if (!perCall.empty()) {
        state.counters["call_us"] = perCall[perCall.size() / 2];
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
}

template <typename... Args>
void Latency(const char* name, void (*fn)(benchmark::State&, Args...), Args... args) {
    benchmark::RegisterBenchmark(name, fn, args...)->Iterations(1)->UseManualTime();
}

template <typename... Args>
void Throughput(const char* name, void (*fn)(benchmark::State&, Args...), Args... args) {
    benchmark::RegisterBenchmark(name, fn, args...)->UseRealTime()->MinTime(0.3);
}

// Registered in this order: latency first, then throughput.
const bool s_bRegistered = [] {
    Latency("net/raw_pingpong", BM_RawPingPong, 0);
    Latency("net/raw_pingpong_handoff_client", BM_RawPingPong, 1);
    Latency("net/raw_pingpong_handoff_both", BM_RawPingPong, 2);
    Latency("net/enet_pingpong_reliable", BM_ENetPingPong, true);
    Latency("net/enet_pingpong_unreliable", BM_ENetPingPong, false);
    Latency("net/kx_mutual_initialize", BM_KxMutualInitialize, false);
    Latency("net/kx_mutual_initialize_queued", BM_KxMutualInitialize, true);
    Latency("net/kx_host_roundtrip", BM_KxHostRoundTrip, false);
    Latency("net/kx_host_roundtrip_queued_reply", BM_KxHostRoundTrip, true);
    Latency("net/kx_host_roundtrip_kxserver", BM_KxHostRoundTripServer);

    Throughput("net/raw_recv_buffered", BM_RawRecv, 0);
    Throughput("net/raw_recv_buffered_handoff", BM_RawRecv, 1);
    Throughput("net/raw_recv_unbuffered_handoff", BM_RawRecv, 2);
    Throughput("net/kx_recv", BM_KxRecv);
    Throughput("net/enet_throughput_reliable", BM_ENetThroughput, true);
    Throughput("net/enet_throughput_unreliable", BM_ENetThroughput, false);
    Throughput("net/raw_send_per_frame", BM_RawSend, false);
    Throughput("net/raw_queue_sender", BM_RawSend, true);
    Throughput("net/kx_send", BM_KxSend, false, false);
    Throughput("net/kx_async_send", BM_KxSend, true, false);
    Throughput("net/kx_async_send_batched", BM_KxSend, true, true);
    benchmark::RegisterBenchmark("net/kx_async_send_call", BM_KxAsyncSendCall)
        ->UseManualTime()
        ->MinTime(0.3);
    return true;
}();

}  // namespace
