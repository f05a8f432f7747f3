#ifndef KXC_SOCKET_INTERNAL_PAIRING_H_
#define KXC_SOCKET_INTERNAL_PAIRING_H_

// The pairing handshake's records and the small socket steps both halves share.

#include "kxc/platform/win_types.h"
#include "kxc/platform/winsock.h"

constexpr DWORD kPairingMagic = 0xFF000000u;
constexpr DWORD kPairingAccepted = 0xFF000001u;
constexpr int kPairingRecordSize = 12;

// The 12-byte pairing record: u32 magic (little-endian), u32 value (little-endian), u16
// datagram port (network order), u16 0. `port` is in host order here.
struct CPairingRecord {
    DWORD dwValue = 0;
    WORD wPort = 0;
};

void EncodePairing(const CPairingRecord& record, unsigned char out[kPairingRecordSize]);
// False unless the magic is right.
bool DecodePairing(const unsigned char in[kPairingRecordSize], CPairingRecord& record);

void EncodeU32(DWORD value, unsigned char out[4]);
DWORD DecodeU32(const unsigned char in[4]);

// Sends all n bytes, calling send again for the rest. False when a send returns 0 or
// fails (WSAGetLastError says why).
bool SendAll(SOCKET s, const unsigned char* data, int n);

// SO_RCVTIMEO in milliseconds.
bool GetRecvTimeOut(SOCKET s, DWORD& ms);
bool SetRecvTimeOut(SOCKET s, DWORD ms);

// An IPv4 datagram socket bound to any address and port 0, with SO_REUSEADDR
// off. INVALID_SOCKET on failure.
SOCKET MakeBoundDatagramSocket();

// A 32-bit value from the system's random source.
DWORD RandomPairingValue();

#endif  // KXC_SOCKET_INTERNAL_PAIRING_H_
