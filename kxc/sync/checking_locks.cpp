#include "kxc/sync/checking_locks.h"

#include <atomic>

#include "kxc/platform/clipboard.h"
#include "kxc/platform/dump_context.h"
#include "kxc/platform/list.h"
#include "kxc/platform/map.h"
#include "kxc/platform/mem_file.h"
#include "kxc/platform/thread.h"
#include "kxc/sync/auto_mutex.h"

namespace {

typedef CList<CSyncObject*, CSyncObject*> CSyncObjectList;
typedef CMap<DWORD, DWORD, CSyncObjectList*, CSyncObjectList*> CThreadLockMap;

const UINT kClipboardBlockSize = 65536;

// Read and written without a lock, as a plain switch; atomic only so that the compiler
// and the sanitizers agree.
std::atomic<bool> g_bEnableChecking{true};

// The registry: per thread, the objects it registered, head first. Guarded by
// g_mutexChecking (see Registry()).
struct Registry {
    CMutex mutex;
    CThreadLockMap map;

    Registry() : map(10) { map.InitHashTable(17); }
};

Registry& TheRegistry() {
    // Never destroyed: a host thread may still lock through a checking lock while the
    // process's statics are torn down.
    static Registry* registry = new Registry;
    return *registry;
}

bool IsRegistered(CSyncObject* pObject) {
    if (!g_bEnableChecking.load(std::memory_order_relaxed)) {
        return false;
    }
    const CRuntimeClass* pClass = pObject->GetRuntimeClass();
    return pClass != RUNTIME_CLASS(CSyncRecurseChecker) && pClass != RUNTIME_CLASS(CAutoMutex);
}

// Writes the registry as text into the block: cut to what fits, always terminated.
void WriteStatus(const CThreadLockMap& map, BYTE* pBlock) {
    // One byte stays back for the terminator, so a cut text still ends inside the block.
    CMemFile file(pBlock, kClipboardBlockSize - 1);
    CDumpContext dc(&file);
    dc << "<<SynchLock Status>>\n";
    CString line;
    POSITION pos = map.GetStartPosition();
    while (pos != nullptr) {
        DWORD dwThreadId;
        CSyncObjectList* pList;
        map.GetNextAssoc(pos, dwThreadId, pList);
        line.Format("Synched Objects for thread %x..\n", dwThreadId);
        dc << static_cast<LPCTSTR>(line);
        POSITION objectPos = pList->GetHeadPosition();
        while (objectPos != nullptr) {
            CSyncObject* pObject = pList->GetNext(objectPos);
            line.Format("  %p(%s)\n", static_cast<void*>(pObject),
                        pObject->GetRuntimeClass()->m_lpszClassName);
            dc << static_cast<LPCTSTR>(line);
        }
    }
    pBlock[file.GetPosition()] = 0;
}

// REQUIRES: the registry's mutex is held (it also serialises the clipboard writes).
void NotifyToClipboard(const CThreadLockMap& map) {
    if (!OpenClipboard(nullptr)) {
        return;
    }
    EmptyClipboard();
    HGLOBAL hBlock = GlobalAlloc(GMEM_DDESHARE, kClipboardBlockSize);
    if (hBlock == nullptr) {
        CloseClipboard();
        return;
    }
    BYTE* pBlock = static_cast<BYTE*>(GlobalLock(hBlock));
    if (pBlock != nullptr) {
        WriteStatus(map, pBlock);
        GlobalUnlock(hBlock);
    }
    if (SetClipboardData(CF_TEXT, hBlock) == nullptr) {
        GlobalFree(hBlock);  // still ours when the clipboard did not take it
    }
    CloseClipboard();
}

}  // namespace

bool CheckingLock_GetEnableChecking() { return g_bEnableChecking.load(std::memory_order_relaxed); }

void CheckingLock_SetEnableChecking(bool bEnable) {
    g_bEnableChecking.store(bEnable, std::memory_order_relaxed);
}

CCheckingSingleLock::CCheckingSingleLock(CSyncObject* pObject, int bInitialLock)
    : CSingleLock(pObject, FALSE), m_pSyncObject(pObject) {
    if (bInitialLock != 0) {
        Lock(INFINITE);
    }
}

CCheckingSingleLock::~CCheckingSingleLock() { Unlock(); }

int CCheckingSingleLock::Lock(unsigned long /*dwTimeOut*/) {
    if (IsRegistered(m_pSyncObject)) {
        Registry& registry = TheRegistry();
        CSingleLock lock(&registry.mutex, TRUE);
        const DWORD dwThreadId = GetCurrentThreadId();
        CSyncObjectList* pList = nullptr;
        if (!registry.map.Lookup(dwThreadId, pList)) {
            pList = new CSyncObjectList(10);
            registry.map.SetAt(dwThreadId, pList);
        }
        pList->AddTail(m_pSyncObject);
        NotifyToClipboard(registry.map);
    }
    // The registry's lock is released above: the wait below happens outside it.
    CSingleLock::Lock(INFINITE);
    return 1;
}

void CCheckingSingleLock::Unlock() {
    if (IsRegistered(m_pSyncObject)) {
        Registry& registry = TheRegistry();
        CSingleLock lock(&registry.mutex, TRUE);
        const DWORD dwThreadId = GetCurrentThreadId();
        CSyncObjectList* pList = nullptr;
        if (registry.map.Lookup(dwThreadId, pList)) {
            POSITION pos = pList->Find(m_pSyncObject);
            if (pos != nullptr) {
                pList->RemoveAt(pos);
                if (pList->IsEmpty()) {
                    delete pList;
                    registry.map.RemoveKey(dwThreadId);
                }
                NotifyToClipboard(registry.map);
            }
        }
    }
    CSingleLock::Unlock();
}

int CCheckingSingleLock::IsLocked() { return CSingleLock::IsLocked(); }

IMPLEMENT_DYNAMIC(CSyncChecker, CSyncObject)

CSyncChecker::CSyncChecker() : CSyncObject(nullptr) {}
CSyncChecker::~CSyncChecker() noexcept(false) {}
BOOL CSyncChecker::Lock(DWORD /*dwTimeout*/) { return 1; }
BOOL CSyncChecker::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return 0; }
BOOL CSyncChecker::Unlock() { return 1; }

IMPLEMENT_DYNAMIC(CSyncRecurseChecker, CSyncObject)

bool CSyncRecurseChecker::bEnableCheck = true;

CSyncRecurseChecker::CSyncRecurseChecker() : CSyncObject(nullptr) {}
CSyncRecurseChecker::~CSyncRecurseChecker() noexcept(false) {}
BOOL CSyncRecurseChecker::Lock(DWORD /*dwTimeout*/) { return 1; }
BOOL CSyncRecurseChecker::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return 0; }
BOOL CSyncRecurseChecker::Unlock() { return 1; }

CString CSyncRecurseChecker::MakeErrText(unsigned long dwThreadId) {
    CString text;
    // "이미 다른 스레드(THREAD ID=0x%x) 에서 Sync를 걸었음\n": another thread (that id) has
    // already taken the sync.
    text.Format(
        "\xC0\xCC\xB9\xCC \xB4\xD9\xB8\xA5 \xBD\xBA\xB7\xB9\xB5\xE5(THREAD ID=0x%x) "
        "\xBF\xA1\xBC\xAD Sync\xB8\xA6 \xB0\xC9\xBE\xFA\xC0\xBD\n",
        static_cast<unsigned int>(dwThreadId));
    return text;
}
