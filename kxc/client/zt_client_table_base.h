#ifndef KXC_CLIENT_ZT_CLIENT_TABLE_BASE_H_
#define KXC_CLIENT_ZT_CLIENT_TABLE_BASE_H_

// CZTClientTableBase: the interface through which the client connection reaches a
// replicated table.
//
// The host derives one class per table. The connection keeps its registered tables as
// CZTClientTableBase pointers and calls only the virtual operations below. Their order in
// the class is fixed (hosts and the library must agree on it): the five CObject slots,
// then NewElement, WriteElement, ReadElement, CopyElementTo, CopyElementFrom, then
// InitHashTable, GetAt, RemoveAt, SetAt, Init, ProcessPerFrame, ProcessMessage, RemoveAll.
//
// Row operations (all pure, supplied by the derived table):
// - NewElement: a newly allocated row, derived from CObject; the table owns it and
//   destroys it through its virtual destructor.
// - WriteElement: writes the row's contents into the packet at its cursor.
// - ReadElement: the mirror of WriteElement: reads a row's contents from the packet at its
//   cursor into the row. The table operations never call it; a derived ProcessMessage
//   uses it to apply a row that the server sent.
// - CopyElementTo: copies the row's contents into the caller's buffer.
// - CopyElementFrom: sets the row's contents from the caller's data.
//
// Table operations: InitHashTable sizes the row map before the first row; GetAt copies a
// row out; SetAt stores a row (and sends it unless told not to); RemoveAt removes one;
// Init registers the table with a connection under a table id; ProcessPerFrame runs once
// per frame on the host's main thread; ProcessMessage applies one table message from the
// server; RemoveAll removes every row.
//
// The table message (server to client, and client to server for local changes) is a
// message whose values are unsigned 32-bit packet values (each with its type marker when
// type checking is on): kind (k_dwTableRowSet or k_dwTableRowRemoved), row key, table id;
// a row-set message goes on with the row as WriteElement writes it, a row-removed message
// ends after the table id. The connection hands ProcessMessage the packet with its cursor
// just after the table id.
//
// Thread safety: the connection calls ProcessMessage on its dispatch thread and
// ProcessPerFrame on the host's main thread; the derived table keeps its rows safe
// between them.
// Ownership: the host owns the table and destroys it once the connection no longer
// dispatches to it.

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/export.h"
#include "kxc/platform/object.h"

class CZTClient;

class KXC_API CZTClientTableBase : public CObject {
public:
    // Kinds of the table message.
    static constexpr unsigned long k_dwTableRowSet = 1;
    static constexpr unsigned long k_dwTableRowRemoved = 2;

    CZTClientTableBase();
    ~CZTClientTableBase() noexcept(false) override;

    virtual CObject* NewElement() = 0;
    virtual void WriteElement(CZTPacket& packet, CObject* pElement) = 0;
    virtual void ReadElement(CZTPacket& packet, CObject* pElement) = 0;
    virtual void CopyElementTo(CObject* pElement, void* pOut) = 0;
    virtual void CopyElementFrom(CObject* pElement, void* pData) = 0;

    // REQUIRES: called before any row is stored.
    virtual void InitHashTable(unsigned int nHashSize) = 0;
    // Copies the row of dwKey into pOut and returns true; false (pOut untouched) when
    // there is no such row.
    virtual bool GetAt(unsigned long dwKey, void* pOut) = 0;
    virtual bool RemoveAt(unsigned long dwKey, unsigned long bNoSend, unsigned long dwFlags) = 0;
    // dwFlags are send flags (1 stream, 2 datagram); 0 means the table's default.
    virtual void SetAt(unsigned long dwKey, void* pData, unsigned long bNoSend,
                       unsigned long dwFlags) = 0;
    virtual void Init(CZTClient* pClient, unsigned long dwTableId) = 0;
    virtual void ProcessPerFrame() = 0;
    virtual void ProcessMessage(unsigned long dwMachineId, unsigned long dwRowKey,
                                unsigned long dwKind, CZTPacket& packet) = 0;
    virtual void RemoveAll() = 0;
};

#endif  // KXC_CLIENT_ZT_CLIENT_TABLE_BASE_H_
