#ifndef KXC_CLIENT_ZT_CLIENT_TABLE_BASE_H_
#define KXC_CLIENT_ZT_CLIENT_TABLE_BASE_H_

// CZTClientTableBase: the base of every replicated client table.
//
// A client table is a keyed set of rows that this client keeps and the server replicates.
// The host derives one class per table, which supplies the row type and the reaction to
// the server's table messages; the base keeps the rows (m_elements), registers the table
// with a connection under a table id, and sends every local change to the server as a
// table message.
//
// The connection keeps its registered tables as CZTClientTableBase pointers and calls only
// the virtual operations below. Their order in the class is fixed (hosts and the library
// must agree on it): the five CObject slots, then NewElement, WriteElement, ReadElement,
// CopyElementTo, CopyElementFrom, then InitHashTable, GetAt, RemoveAt, SetAt, Init,
// ProcessPerFrame, ProcessMessage, RemoveAll.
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
// The table message (server to client, and client to server for local changes) is a
// message whose values are unsigned 32-bit packet values (each with its type marker when
// type checking is on): kind (k_dwTableRowSet or k_dwTableRowRemoved), row key, table id;
// a row-set message goes on with the row as WriteElement writes it, a row-removed message
// ends after the table id. The connection hands ProcessMessage the packet with its cursor
// just after the table id. A table sends through its connection's SendTableMessage;
// before Init (no connection) nothing is sent.
//
// Who calls what:
// - The host's main thread: construction, InitHashTable, Init (before ConnectToServer:
//   registration writes the connection's table map without a lock), destruction (after
//   the connection no longer dispatches to the table).
// - The connection's dispatch thread: ProcessMessage, for every table message of this
//   table's id. A derived ProcessMessage applies it with SetAt / RemoveAt and bNoSend 1,
//   so the change is not sent back.
// - The host's main thread, from the connection's ProcessPerFrame: ProcessPerFrame.
// - The connection, on a switch between single and multi mode: RemoveAll.
// - Any host thread: GetAt, GetCount, SetAt, RemoveAt, RemoveAll, Refresh.
//
// Thread safety: the table does not exclude threads by itself. m_lock and the row map's
// m_mapLock are CSyncRecurseChecker objects: they mark each operation (m_lock first, then
// m_mapLock) and nest freely, so a derived ProcessMessage may call SetAt and RemoveAt of
// its own table, but they never wait. The exclusion comes from the connection's dispatch
// lock (m_csDispatch), which the dispatch thread holds around every message: a host thread
// that uses a table while the connection runs takes m_csDispatch around that work. Only
// the bytes-sent counter has a lock of its own (AddBytesSent / GetBytesSent), since the
// connection updates it from whatever thread sends.
//
// Ownership: the host owns the table. The table owns its rows.
//
// Failure: no operation reports an error other than by its result. Send failures are the
// connection's and are not reported by SetAt, RemoveAt or Refresh. A derived row
// operation that throws leaves the exception to the caller (a row added by SetAt stays).

#include "kxc/client/client_table_map.h"
#include "kxc/packet/zt_packet.h"
#include "kxc/platform/export.h"
#include "kxc/platform/map.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"
#include "kxc/sync/checking_locks.h"

class CZTClient;

class KXC_API CZTClientTableBase : public CObject {
public:
    // Kinds of the table message.
    static constexpr unsigned long k_dwTableRowSet = 1;
    static constexpr unsigned long k_dwTableRowRemoved = 2;

    // No connection, table id 0, default send flags 1 (stream channel), changes sent.
    CZTClientTableBase();
    // Destroys every row. Does not unregister the table from its connection.
    ~CZTClientTableBase() noexcept(false) override;

    virtual CObject* NewElement() = 0;
    virtual void WriteElement(CZTPacket& packet, CObject* pElement) = 0;
    virtual void ReadElement(CZTPacket& packet, CObject* pElement) = 0;
    virtual void CopyElementTo(CObject* pElement, void* pOut) = 0;
    virtual void CopyElementFrom(CObject* pElement, void* pData) = 0;

    // Gives the row map nHashSize empty buckets.
    // REQUIRES: called before any row is stored.
    virtual void InitHashTable(unsigned int nHashSize);
    // Copies the row of dwKey into pOut (CopyElementTo) and returns true; false, with pOut
    // untouched, when there is no such row.
    virtual bool GetAt(unsigned long dwKey, void* pOut);
    // Destroys the row of dwKey, if any. Unless bNoSend is set or m_bSendChanges is false,
    // sends a row-removed message on the stream channel (flags 1), also for a key that had
    // no row. The third argument is not used. Returns false.
    virtual bool RemoveAt(unsigned long dwKey, unsigned long bNoSend, unsigned long dwFlags);
    // Sets the row of dwKey from pData (CopyElementFrom), creating it (NewElement) when
    // missing. Unless bNoSend is set or m_bSendChanges is false, sends a row-set message
    // with the row on dwFlags (send flags: 1 stream, 2 datagram; 0 means m_dwDefaultFlags).
    virtual void SetAt(unsigned long dwKey, void* pData, unsigned long bNoSend,
                       unsigned long dwFlags);
    // Registers this table in pClient's table map under dwTableId (replacing a table
    // registered there before) and remembers both.
    virtual void Init(CZTClient* pClient, unsigned long dwTableId);
    // Per-frame work; the base does nothing.
    virtual void ProcessPerFrame();
    // Applies one table message from the server; the base does nothing.
    virtual void ProcessMessage(unsigned long dwMachineId, unsigned long dwRowKey,
                                unsigned long dwKind, CZTPacket& packet);
    // Removes every row through the virtual RemoveAt (key, 0, 0), in map order, so every
    // removal is sent when m_bSendChanges is true.
    virtual void RemoveAll();

    // The number of rows.
    int GetCount();
    // Sends the row of dwKey again as a row-set message on m_dwDefaultFlags, whatever
    // m_bSendChanges says. Does nothing when there is no such row.
    void Refresh(unsigned long dwKey);

    // The connection adds the size of every table message it sends for this table. Both
    // take m_csBytesSent, only around the access; callable from any thread.
    void AddBytesSent(unsigned long cbSent);
    unsigned long GetBytesSent();

    CClientTableMap m_elements;
    CSyncRecurseChecker m_lock;
    CZTClient* m_pClient;
    DWORD m_dwTableId;
    // Send flags used when an operation is given 0.
    DWORD m_dwDefaultFlags;
    // When false, local changes are not sent (Refresh still sends).
    bool m_bSendChanges;

protected:
    // Guarded by m_csBytesSent.
    DWORD m_dwBytesSent;
    CCriticalSection m_csBytesSent;

private:
    // Sends one table message for this table through the connection; nothing without one.
    void SendChange(unsigned long dwKind, unsigned long dwRowKey, CZTPacket* pBody,
                    unsigned long dwFlags);
    // Writes the row into a packet and sends it as a row-set message.
    void SendRow(unsigned long dwRowKey, CObject* pElement, unsigned long dwFlags);
};

// The connection's maps of registered tables and of their names (not owning).
typedef CMap<DWORD, DWORD, CZTClientTableBase*, CZTClientTableBase*> CTableIdMap;
typedef CMap<DWORD, DWORD, const char*, const char*> CTableNameMap;

#endif  // KXC_CLIENT_ZT_CLIENT_TABLE_BASE_H_
