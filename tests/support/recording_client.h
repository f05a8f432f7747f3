#ifndef KXC_TESTS_SUPPORT_RECORDING_CLIENT_H_
#define KXC_TESTS_SUPPORT_RECORDING_CLIENT_H_

// CRecordingClient: a client connection for fault and soak tests. Every message left to
// the host (any kind but the table kinds) is handed to m_onHost when it is set, else
// recorded; tests wait for the records with a bound (kPeerWait).
//
// Thread safety: the records are locked; m_onHost is set before connecting and runs on
// the dispatch thread.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "kxc/client/zt_client.h"

class CRecordingClient : public CZTClient {
public:
    struct Host {
        unsigned long dwMachineId;
        unsigned long dwKind;
        unsigned long dwFlags;
        std::vector<unsigned char> rest;  // the bytes after the kind
    };
    // Disconnects first: the threads call this object's overrides.
    ~CRecordingClient() override;

    bool WaitForHost(size_t n);
    std::vector<Host> HostMessages();

    std::function<void(const Host&)> m_onHost;

protected:
    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Host> m_host;
};

#endif  // KXC_TESTS_SUPPORT_RECORDING_CLIENT_H_
