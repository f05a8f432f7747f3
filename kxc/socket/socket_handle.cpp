#include "kxc/socket/socket_handle.h"

// The descriptor lives in a slot shared by the handle and every use. The slot closes the
// descriptor when the last reference goes, so a thread between two calls on the socket
// can never meet a reused descriptor number.
struct CKXSocketHandle::CSlot {
    explicit CSlot(SOCKET s) : m_s(s) {}
    ~CSlot() {
        if (m_s != INVALID_SOCKET) {
            kxsock::closesocket(m_s);
        }
    }
    SOCKET m_s;
};

CKXSocketHandle::CUse::CUse(const CKXSocketHandle& handle) {
    std::lock_guard<std::mutex> lock(handle.m_mutex);
    m_pSlot = handle.m_pSlot;
}

CKXSocketHandle::CUse::~CUse() = default;

SOCKET CKXSocketHandle::CUse::Get() const { return m_pSlot ? m_pSlot->m_s : INVALID_SOCKET; }

CKXSocketHandle::CKXSocketHandle() = default;

CKXSocketHandle::~CKXSocketHandle() { Close(); }

void CKXSocketHandle::Attach(SOCKET s) {
    Close();
    if (s == INVALID_SOCKET) {
        return;
    }
    auto slot = std::make_shared<CSlot>(s);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSlot = std::move(slot);
}

void CKXSocketHandle::Close() {
    std::shared_ptr<CSlot> slot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.swap(m_pSlot);
    }
    if (slot) {
        // Wakes blocked calls; the failure on a socket that was never connected is of no
        // interest. The descriptor goes when `slot` and every use are gone.
        int error = WSAGetLastError();
        kxsock::shutdown(slot->m_s, SD_BOTH);
        WSASetLastError(error);
    }
}

bool CKXSocketHandle::IsValid() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<bool>(m_pSlot);
}
