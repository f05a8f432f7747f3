/*
 * Encodes and decodes the 12-byte pairing record and provides the socket steps that both halves of
 * the handshake share: sending a whole buffer, reading and setting the receive time-out, making a
 * bound datagram socket and drawing a random value. The record's two 32-bit words are
 * little-endian, but the port is written high byte first.
 */
#include "kxc/socket/internal/pairing.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <random>

void EncodeU32(DWORD value, unsigned char out[4]) {
    for (int i = 0; i < 4; ++i) {
        // Byte i holds bits 8i to 8i+7, so 0x11223344 becomes 44 33 22 11.
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

DWORD DecodeU32(const unsigned char in[4]) {
    return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 |
           static_cast<DWORD>(in[2]) << 16 | static_cast<DWORD>(in[3]) << 24;
}

void EncodePairing(const CPairingRecord& record, unsigned char out[kPairingRecordSize]) {
    EncodeU32(kPairingMagic, out);
    EncodeU32(record.dwValue, out + 4);
    // The port goes high byte first: port 8080 (0x1F90) is written as 1F 90.
    out[8] = static_cast<unsigned char>(record.wPort >> 8);
    out[9] = static_cast<unsigned char>(record.wPort);
    out[10] = 0;
    out[11] = 0;
}

bool DecodePairing(const unsigned char in[kPairingRecordSize], CPairingRecord& record) {
    // A wrong first word returns false before record is written, so the caller's record is left
    // unchanged.
    if (DecodeU32(in) != kPairingMagic) {
        return false;
    }
    record.dwValue = DecodeU32(in + 4);
    record.wPort = static_cast<WORD>(in[8] << 8 | in[9]);
    return true;
}

bool SendAll(SOCKET s, const unsigned char* data, int n) {
    while (n > 0) {
        int sent = kxsock::send(s, reinterpret_cast<const char*>(data), n, 0);
        // A return of 0 also ends the loop, so a send that makes no progress cannot spin forever.
        if (sent <= 0) {
            return false;
        }
        data += sent;
        n -= sent;
    }
    return true;
}

bool GetRecvTimeOut(SOCKET s, DWORD& ms) {
    int cb = sizeof ms;
    return kxsock::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&ms), &cb) == 0;
}

bool SetRecvTimeOut(SOCKET s, DWORD ms) {
    return kxsock::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                              sizeof ms) == 0;
}

SOCKET MakeBoundDatagramSocket() {
    SOCKET s = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        return s;
    }
    int off = 0;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (kxsock::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&off),
                           sizeof off) != 0 ||
        kxsock::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        // closesocket may overwrite the socket error, so the setsockopt or bind error is saved and
        // restored for the caller.
        int error = WSAGetLastError();
        kxsock::closesocket(s);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return s;
}

DWORD RandomPairingValue() {
    DWORD value = 0;
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // Reached when getrandom fails or fills fewer than 4 bytes; the partly filled value is
    // discarded.
    std::random_device device;  // the kernel's source through another door
    return static_cast<DWORD>(device());
}
