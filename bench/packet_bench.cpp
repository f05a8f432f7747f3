// Writing and reading a packet of mixed values, against a plain memcpy loop that moves the
// same bytes (with the same marker bytes when type checking is on).
//
// One message is 220 records of eight values (28 bytes each, 36 with markers), so it
// fills most of a packet either way.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "kxc/packet/zt_packet.h"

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
                 rng()};
        }
        return v;
    }();
    return records;
}

// The plain loop: each value copied at a running offset, the marker byte stored before
// it when kMarkers is set.
template <bool kMarkers>
struct Plain {
    unsigned char* at;

    template <typename T>
    void Put(T v) {
        if (kMarkers) {
            *at++ = 0xFF;
        }
        std::memcpy(at, &v, sizeof v);
        at += sizeof v;
    }
    template <typename T>
    void Get(T& v) {
        if (kMarkers) {
            ++at;
        }
        std::memcpy(&v, at, sizeof v);
        at += sizeof v;
    }
};

// Writes every record with the plain loop at `at`; returns the end of what was written.
template <bool kMarkers>
unsigned char* PlainWrite(const std::vector<Record>& records, unsigned char* at) {
    Plain<kMarkers> out{at};
    for (const Record& r : records) {
        out.Put(static_cast<uint32_t>(r.kind));
        out.Put(r.id);
        out.Put(r.dx);
        out.Put(r.flags);
        out.Put(r.speed);
        out.Put(r.when);
        out.Put(static_cast<unsigned char>(r.alive));
        out.Put(r.hp);
    }
    return out.at;
}

template <bool kMarkers>
void BM_MemcpyWrite(benchmark::State& state) {
    const std::vector<Record>& records = Records();
    std::vector<unsigned char> buffer(CZTPacket::k_nCapacity);
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = PlainWrite<kMarkers>(records, buffer.data()) - buffer.data();
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

template <bool kCheck>
void BM_PacketWrite(benchmark::State& state) {
    CZTPacket::SetCheckType(kCheck);
    const std::vector<Record>& records = Records();
    auto packet = std::make_unique<CZTPacket>(CZTPacket::store);
    int64_t bytes = 0;
    for (auto _ : state) {
        CZTPacket& p = *packet;
        p.Reset();
        for (const Record& r : records) {
            p << r.kind << r.id << r.dx << r.flags << r.speed << r.when << r.alive << r.hp;
        }
        benchmark::DoNotOptimize(p.m_data);
        benchmark::ClobberMemory();
        bytes = p.GetSize();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    CZTPacket::SetCheckType(false);
}

template <bool kMarkers>
void BM_MemcpyRead(benchmark::State& state) {
    const std::vector<Record>& records = Records();
    std::vector<unsigned char> buffer(CZTPacket::k_nCapacity);
    PlainWrite<kMarkers>(records, buffer.data());
    std::vector<Record> out(kRecords);
    int64_t bytes = 0;
    for (auto _ : state) {
        benchmark::ClobberMemory();
        Plain<kMarkers> in{buffer.data()};
        for (Record& r : out) {
            uint32_t kind;
            unsigned char alive;
            in.Get(kind);
            in.Get(r.id);
            in.Get(r.dx);
            in.Get(r.flags);
            in.Get(r.speed);
            in.Get(r.when);
            in.Get(alive);
            in.Get(r.hp);
            r.kind = kind;
            r.alive = alive != 0;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        bytes = in.at - buffer.data();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

template <bool kCheck>
void BM_PacketRead(benchmark::State& state) {
    CZTPacket::SetCheckType(kCheck);
    const std::vector<Record>& records = Records();
    auto packet = std::make_unique<CZTPacket>(CZTPacket::load);
    for (const Record& r : records) {
        *packet << r.kind << r.id << r.dx << r.flags << r.speed << r.when << r.alive << r.hp;
    }
    std::vector<Record> out(kRecords);
    int64_t bytes = 0;
    for (auto _ : state) {
        benchmark::ClobberMemory();
        CZTPacket& p = *packet;
        p.Rewind();
        for (Record& r : out) {
            p >> r.kind >> r.id >> r.dx >> r.flags >> r.speed >> r.when >> r.alive >> r.hp;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        bytes = p.GetPoint();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    CZTPacket::SetCheckType(false);
}

BENCHMARK_TEMPLATE(BM_MemcpyWrite, false);
BENCHMARK_TEMPLATE(BM_PacketWrite, false);
BENCHMARK_TEMPLATE(BM_MemcpyWrite, true);
BENCHMARK_TEMPLATE(BM_PacketWrite, true);
BENCHMARK_TEMPLATE(BM_MemcpyRead, false);
BENCHMARK_TEMPLATE(BM_PacketRead, false);
BENCHMARK_TEMPLATE(BM_MemcpyRead, true);
BENCHMARK_TEMPLATE(BM_PacketRead, true);

}  // namespace
