// Writing and reading a packet of mixed values: CZTPacket with type checking off and on,
// against PlainPacket (plain_packet/), a plain cursor packet exported from a shared
// library built with the same flags. Both packets are used the way a host uses kxc: through
// a shared library.
//
// One message is 220 records of eight values (28 bytes each, 36 with markers), so it
// fills most of a packet either way. Times are per message; the per_value counter divides
// by the 1760 values.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "kxc/packet/zt_packet.h"
#include "plain_packet.h"

namespace {

struct Record {
    unsigned long kind;
    int id;
    short dx;
    unsigned char flags;
    float speed;
    double when;
    bool alive;
    unsigned int hp;
};

constexpr int kRecords = 220;
constexpr int kValuesPerRecord = 8;

const std::vector<Record>& Records() {
    static const std::vector<Record> records = [] {
        std::mt19937 rng(42);
        std::vector<Record> v(kRecords);
        for (Record& r : v) {
            r = {rng(),
                 static_cast<int>(rng()),
                 static_cast<short>(rng()),
                 static_cast<unsigned char>(rng()),
                 static_cast<float>(rng() % 1000) / 7.0f,
                 static_cast<double>(rng()) / 3.0,
                 (rng() & 1) != 0,
                 static_cast<unsigned int>(rng())};
        }
        return v;
    }();
    return records;
}

// Time per value, next to the time per message.
void CountValues(benchmark::State& state) {
    state.counters["per_value"] =
        benchmark::Counter(kRecords * kValuesPerRecord,
                           benchmark::Counter::kIsIterationInvariantRate |
                               benchmark::Counter::kInvert);
}

template <class Packet>
void WriteAll(Packet& p, const std::vector<Record>& records) {
    p.Reset();
    for (const Record& r : records) {
        p << r.kind << r.id << r.dx << r.flags << r.speed << r.when << r.alive << r.hp;
    }
}

template <class Packet>
void ReadAll(Packet& p, std::vector<Record>& out) {
    p.Rewind();
    for (Record& r : out) {
        p >> r.kind >> r.id >> r.dx >> r.flags >> r.speed >> r.when >> r.alive >> r.hp;
    }
}

unsigned char* DataOf(CZTPacket& p) { return p.m_data; }
unsigned char* DataOf(PlainPacket& p) { return p.Data(); }

// A packet of either kind, made on the heap (8 KB each), with type checking set for the
// run and switched off again at the end.
template <class Packet>
struct Subject {
    explicit Subject(bool check) : packet(std::make_unique<Packet>()) {
        CZTPacket::SetCheckType(check);
    }
    ~Subject() { CZTPacket::SetCheckType(false); }
    std::unique_ptr<Packet> packet;
};

template <class Packet>
void Write(benchmark::State& state, bool check) {
    Subject<Packet> subject(check);
    const std::vector<Record>& records = Records();
    Packet& p = *subject.packet;
    for (auto _ : state) {
        WriteAll(p, records);
        benchmark::DoNotOptimize(DataOf(p));
        benchmark::ClobberMemory();
    }
    CountValues(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.GetSize());
}

template <class Packet>
void Read(benchmark::State& state, bool check) {
    Subject<Packet> subject(check);
    Packet& p = *subject.packet;
    WriteAll(p, Records());
    std::vector<Record> out(kRecords);
    for (auto _ : state) {
        benchmark::ClobberMemory();
        ReadAll(p, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out.back().hp != Records().back().hp) {
        state.SkipWithError("read back a different value");
    }
    CountValues(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.GetPoint());
}

void BM_PlainPacketWrite(benchmark::State& state) { Write<PlainPacket>(state, false); }
void BM_PacketWrite(benchmark::State& state) { Write<CZTPacket>(state, state.range(0) != 0); }
void BM_PlainPacketRead(benchmark::State& state) { Read<PlainPacket>(state, false); }
void BM_PacketRead(benchmark::State& state) { Read<CZTPacket>(state, state.range(0) != 0); }

// Arg: type checking off (0) or on (1).
BENCHMARK(BM_PlainPacketWrite);
BENCHMARK(BM_PacketWrite)->ArgName("check")->Arg(0)->Arg(1);
BENCHMARK(BM_PlainPacketRead);
BENCHMARK(BM_PacketRead)->ArgName("check")->Arg(0)->Arg(1);

}  // namespace
