#include "kxc/sync/internal/status_area.h"

#include <atomic>
#include <mutex>

#include "kxc/platform/kernel_object.h"
#include "kxc/util/shared_memory.h"

namespace {

class StatusArea {
public:
    AUTOMUTEX_REPORT* Attach() {
        AUTOMUTEX_REPORT* pArea = m_pArea.load(std::memory_order_acquire);
        if (pArea != nullptr) {
            return pArea;
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_bEnded || m_pArea.load(std::memory_order_relaxed) != nullptr) {
            return m_pArea.load(std::memory_order_relaxed);
        }
        // A failed attempt (say, a block of the wrong size under the name) is tried
        // again by the next status write.
        if (!m_memory.Create(kAutoMutexStatusName, sizeof(AUTOMUTEX_REPORT))) {
            return nullptr;
        }
        RegisterEnd();
        m_hSyncher.store(m_memory.GetSyncher().m_hObject, std::memory_order_relaxed);
        pArea = static_cast<AUTOMUTEX_REPORT*>(m_memory.GetMemPtr());
        m_pArea.store(pArea, std::memory_order_release);
        return pArea;
    }

    AUTOMUTEX_REPORT* Find() const { return m_pArea.load(std::memory_order_acquire); }

    HANDLE Syncher() const { return m_hSyncher.load(std::memory_order_relaxed); }

    // Detaches for good. The view stays mapped, so a writer that read the pointer just
    // before still writes into valid memory.
    void End() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bEnded = true;
        m_pArea.store(nullptr, std::memory_order_release);
        m_hSyncher.store(nullptr, std::memory_order_relaxed);
        m_memory.Close();
    }

    static StatusArea& Instance() {
        // Never destroyed: static objects destroyed after the end still look here.
        static StatusArea* area = new StatusArea();
        return *area;
    }

private:
    // Ends the attachment when the process exits. Static objects destroyed after that
    // find the area absent and skip their writes.
    static void RegisterEnd() {
        struct Ender {
            ~Ender() { Instance().End(); }
        };
        static Ender ender;
    }

    std::mutex m_mutex;  // guards attaching and ending
    std::atomic<AUTOMUTEX_REPORT*> m_pArea{nullptr};
    std::atomic<HANDLE> m_hSyncher{nullptr};
    bool m_bEnded = false;   // guarded by m_mutex
    CSharedMemory m_memory;  // guarded by m_mutex
};

}  // namespace

AUTOMUTEX_REPORT* StatusAreaAttach() { return StatusArea::Instance().Attach(); }

AUTOMUTEX_REPORT* StatusAreaFind() { return StatusArea::Instance().Find(); }

StatusAreaLock::StatusAreaLock() : m_hMutex(nullptr) {
    HANDLE hMutex = StatusArea::Instance().Syncher();
    if (hMutex == nullptr) {
        return;
    }
    const DWORD dwResult = WaitForSingleObject(hMutex, kWaitMs);
    if (dwResult == WAIT_OBJECT_0 || dwResult == WAIT_ABANDONED) {
        m_hMutex = hMutex;
    }
}

StatusAreaLock::~StatusAreaLock() {
    if (m_hMutex != nullptr) {
        ReleaseMutex(m_hMutex);
    }
}
