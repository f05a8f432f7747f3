#include "tools/kxdemo/demo_tables.h"

#include "kxc/platform/cstring.h"

namespace {

// The type marker before each value, when type checking is on.
int MarkerSize() { return CZTPacket::GetCheckType() ? 1 : 0; }

// Bytes that nValues 32-bit values take on the wire, type markers included.
int ValuesSize(int nValues) { return nValues * (4 + MarkerSize()); }

bool Holds(const CZTPacket& packet, int cb) { return packet.GetSize() - packet.GetPoint() >= cb; }

}  // namespace

void WriteRow(CZTPacket& packet, const PLAYERROW& row) {
    packet << static_cast<unsigned long>(row.dwMachineId) << row.x << row.y << row.z
           << static_cast<unsigned long>(row.dwFrame);
}

bool ReadRow(CZTPacket& packet, PLAYERROW& row) {
    if (!Holds(packet, ValuesSize(5))) {
        return false;
    }
    unsigned long dwMachineId = 0;
    unsigned long dwFrame = 0;
    packet >> dwMachineId >> row.x >> row.y >> row.z >> dwFrame;
    row.dwMachineId = static_cast<DWORD>(dwMachineId);
    row.dwFrame = static_cast<DWORD>(dwFrame);
    return true;
}

void WriteRow(CZTPacket& packet, const CHATROW& row) {
    packet << static_cast<unsigned long>(row.dwMachineId)
           << static_cast<unsigned long>(row.dwLines);
    packet.WriteString(row.szText);
}

bool ReadRow(CZTPacket& packet, CHATROW& row) {
    // Two values and at least the text's marker and zero byte.
    if (!Holds(packet, ValuesSize(2) + MarkerSize() + 1)) {
        return false;
    }
    unsigned long dwMachineId = 0;
    unsigned long dwLines = 0;
    CString text;
    packet >> dwMachineId >> dwLines;
    packet.ReadString(text);
    row.dwMachineId = static_cast<DWORD>(dwMachineId);
    row.dwLines = static_cast<DWORD>(dwLines);
    SetChatText(row, text);
    return true;
}

void SetChatText(CHATROW& row, const char* text) {
    std::strncpy(row.szText, text, sizeof(row.szText) - 1);
    row.szText[sizeof(row.szText) - 1] = '\0';
}
