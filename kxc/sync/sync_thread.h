#ifndef KXC_SYNC_SYNC_THREAD_H_
#define KXC_SYNC_SYNC_THREAD_H_

// CSyncThread: a worker thread driven by a periodic timer. CSyncCounter: a fixed-rate
// frame counter driven by its caller's loop.
//
// CSyncThread. StartThread starts a worker thread and a periodic timer. Every timer tick
// (PulseTick) counts one pending tick, up to the limit (GetTimerSignedLimit, 1 by
// default), and wakes the worker. The worker calls the callback with the pending count in
// *pdwSigned; a callback that has handled k ticks lowers *pdwSigned by k, and only that
// change is applied to the count, so ticks that arrive during the callback are kept. The
// callback returns true to go on, false to end the worker. With no callback, the virtual
// ThreadProc is called (the base one returns false). The worker is a library thread: it
// is entered in the thread registry and has an RPC call state for its whole life.
//
// CSyncThread::Init must begin the timer period once before the first StartThread, and
// Uninit end it after the last EndThread.
//
// Thread safety: all members may be called from any thread, except that EndThread and the
// destructor must not be called from the worker (they wait for it); a worker ends itself
// by returning false. PulseTick and the tick-count members are lock-free and may run
// concurrently with everything.
//
// Ownership and lifetime: the owner of the object owns its worker and timer. EndThread
// stops the timer, then asks the worker to end and waits without limit until its thread
// is gone.
// When the callback returns false the worker ends by itself, but the object stays active
// (its timer keeps ticking) until EndThread. A derived class whose ThreadProc or callback
// uses its own members MUST call EndThread in its own destructor: by the time this base
// destructor runs, the derived part is gone.
//
// Failure: StartThread reports nothing; when the timer or the worker cannot be created
// the object stays inactive (GetActive false) and nothing runs.
//
// Memory ordering: what the starter wrote before StartThread is visible to every callback;
// what the callbacks wrote is visible to the caller once EndThread has returned.
//
// CSyncCounter. DoLoop makes the frame callbacks that are due at m_dwInterval
// milliseconds per frame on the multimedia clock (timeGetTime). The due time advances by
// exactly one interval per frame, so a caller that fell behind gets the missing frames back
// to back, at most m_dwMaxLoops per call when that is not 0. Time differences are unsigned
// 32-bit, so the clock's wrap does no harm. An interval of 0 (a rate above 1000 frames per
// second) makes one frame per call.
// Thread safety: distinct objects safe; one object belongs to one thread at a time.

#include <atomic>

#include "kxc/platform/export.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"

class CWinThread;

class KXC_API CSyncThread : public CObject {
public:
    typedef bool (*PROC)(CSyncThread* thread, void* param, unsigned long* pdwSigned);

    CSyncThread();
    CSyncThread(const CSyncThread&) = delete;
    CSyncThread& operator=(const CSyncThread&) = delete;
    // Calls EndThread.
    ~CSyncThread() noexcept(false) override;

    // Begins the timer period, with resolution clamped to what the timer device supports.
    // Returns false when the device's capabilities cannot be read or the period cannot be
    // begun.
    static bool Init(unsigned int resolution);
    // Ends the period begun by Init. With wait, first waits without limit (checking every
    // 500 ms) until no object is active. Returns true when no period was begun or it was
    // ended; false when objects are still active (without wait) or the period cannot be
    // ended.
    static bool Uninit(bool wait);

    // Starts the worker and a periodic timer of period milliseconds, unless the object is
    // already active (then nothing happens). proc null: ThreadProc is called. useMfcThread
    // chose between two thread starts that are the same here: either way the worker is a
    // native thread whose end EndThread waits for. resolution 0xFFFFFFFF: period / 10.
    void StartThread(unsigned long period, PROC proc, void* param, bool useMfcThread,
                     unsigned long resolution);
    // Stops the timer and the worker and waits until the worker has ended; nothing when the
    // object is not active. REQUIRES: not called from the worker.
    void EndThread();

    bool GetActive();
    // The worker's thread id while it runs, else 0.
    unsigned long GetWorkingThreadId() { return m_dwThreadId.load(); }
    unsigned long GetTimerSigned() { return m_dwTimerSigned.load(); }
    unsigned long GetTimerSignedLimit() { return m_dwTimerSignedLimit.load(); }
    void SetTimerSigned(unsigned long dwSigned);
    // Sets the limit and lowers the pending count to it when it is higher.
    void SetTimerSignedLimit(unsigned long limit);

    // One tick: counts it when fewer than the limit are pending, and wakes the worker.
    // Called by the timer; may be called by hand from any thread.
    void PulseTick();

    // The work of a tick when StartThread was given no callback. The base returns false,
    // which ends the worker.
    virtual bool ThreadProc(void* param, unsigned long* pdwSigned);

private:
    static bool SyncThread_DefaultProc(CSyncThread* thread, void* param,
                                       unsigned long* pdwSigned);
    static UINT ThreadFunc(LPVOID pThis);
    void Work();
    // Applies the callback's change to the pending count; never takes it below 0.
    void AddToTimerSigned(DWORD dwDelta);

    CCriticalSection m_cs;  // guards start and end
    bool m_bActive;         // guarded by m_cs
    CEvent m_evTick;        // set by every tick
    CEvent m_evEnd;         // asks the worker to end
    CEvent m_evEnded;       // set by the worker when it ends
    // Written by StartThread before the worker starts; read by the worker.
    void* m_pParam;
    PROC m_pfnProc;
    std::atomic<DWORD> m_dwTimerSigned;
    std::atomic<DWORD> m_dwTimerSignedLimit;
    std::atomic<DWORD> m_dwThreadId;
    // Guarded by m_cs.
    UINT m_uTimerId;
    DWORD m_dwPeriod;
    DWORD m_dwResolution;
    CWinThread* m_pThread;  // the worker's thread while active
};

enum SYNCCOUNTER_RESULT {
    SYNCCOUNTER_CONTINUE = 0,
    SYNCCOUNTER_BREAK = 1,
};

class KXC_API CSyncCounter {
public:
    typedef SYNCCOUNTER_RESULT (*PROC)(CSyncCounter* counter, void* param);

    CSyncCounter() = default;
    CSyncCounter(const CSyncCounter&) = default;
    CSyncCounter& operator=(const CSyncCounter&) = default;
    virtual ~CSyncCounter() = default;

    // m_dwInterval = 1000 / fps, truncated toward zero. A rate that is not above 0, or so
    // low that the interval does not fit 32 bits, leaves the interval as it is.
    void SetFPS(float fps);

    // Makes the frame callbacks that are due now; a callback returning SYNCCOUNTER_BREAK
    // ends the call at once (that frame is not counted in m_dwFrames). The callback may
    // change m_dwInterval; the next due test uses the new value. Always returns
    // SYNCCOUNTER_CONTINUE.
    SYNCCOUNTER_RESULT DoLoop(PROC proc, void* param);

    DWORD m_dwLoops = 0;       // callbacks made in the current DoLoop call
    DWORD m_dwFrames = 0;      // callbacks made in all
    DWORD m_dwLastTime = 0;    // due time of the last frame; 0 = not yet started
    DWORD m_dwInterval = 1000; // milliseconds per frame
    DWORD m_dwMaxLoops = 0;    // most callbacks one DoLoop call may make; 0 = no limit
};

#endif  // KXC_SYNC_SYNC_THREAD_H_
