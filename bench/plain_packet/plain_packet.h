#ifndef KXC_BENCH_PLAIN_PACKET_PLAIN_PACKET_H_
#define KXC_BENCH_PLAIN_PACKET_PLAIN_PACKET_H_

// PlainPacket: the yardstick for CZTPacket's typed transfers. A fixed buffer of the same
// capacity with a cursor and a size, built into its own shared library with the same flags
// as kxc, every transfer an exported, out-of-line call (no inlining across the library
// boundary). Each transfer makes the check any sound packet makes (the value fits between
// the cursor and the end) and throws std::out_of_range when it does not; no partial
// transfers, no type markers.
//
// Thread safety: one object belongs to one thread at a time.

#define PLAIN_PACKET_API __attribute__((visibility("default")))

class PLAIN_PACKET_API PlainPacket {
public:
    static constexpr int k_nCapacity = 8190;

    void Reset();
    void Rewind();
    int GetSize() const;
    int GetPoint() const;

    PlainPacket& operator<<(bool v);
    PlainPacket& operator<<(unsigned char v);
    PlainPacket& operator<<(short v);
    PlainPacket& operator<<(int v);
    PlainPacket& operator<<(unsigned int v);
    PlainPacket& operator<<(unsigned long v);  // 4 bytes, as in CZTPacket
    PlainPacket& operator<<(float v);
    PlainPacket& operator<<(double v);

    PlainPacket& operator>>(bool& v);
    PlainPacket& operator>>(unsigned char& v);
    PlainPacket& operator>>(short& v);
    PlainPacket& operator>>(int& v);
    PlainPacket& operator>>(unsigned int& v);
    PlainPacket& operator>>(unsigned long& v);
    PlainPacket& operator>>(float& v);
    PlainPacket& operator>>(double& v);

    unsigned char* Data() { return m_data; }

private:
    template <typename T>
    void Put(T v);
    template <typename T>
    void Get(T& v);

    int m_nPoint = 0;
    int m_nSize = 0;
    unsigned char m_data[k_nCapacity];
};

#endif  // KXC_BENCH_PLAIN_PACKET_PLAIN_PACKET_H_
