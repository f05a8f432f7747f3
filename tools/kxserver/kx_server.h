#ifndef TOOLS_KXSERVER_KX_SERVER_H_
#define TOOLS_KXSERVER_KX_SERVER_H_

// CKXServer: the reference game server on the network, for the kxserver program and for
// tests and demos that run a server in their own process.
//
// Start listens on the options' port (0: one the system picks; GetPort tells which) with
// the library's own server mode: every client that completes the pairing handshake gets
// the next machine id (2, 3, ...) and its own receive threads, and its messages go to
// CKXServerCore (server_core.h says what the server answers and routes). A housekeeping
// thread sends the latency probes at the options' interval and closes the connections of
// clients that went away.
//
// Start sets the process-wide packet type-check switch from the options: a client in the
// same process shares that switch, as both ends must agree anyway.
//
// Typical use in a test:
//   KXServerOptions options;            // port 0, no checks
//   CKXServer server(options);
//   ASSERT_TRUE(server.Start());
//   client.ConnectToServer("127.0.0.1", server.GetPort(), 0);
//   ASSERT_TRUE(server.WaitForJoined(1, 5000));
//
// Thread safety: Start and Stop are for the owner, one at a time; every other member may
// be called from any thread while the server runs.
//
// Blocking: Stop (and the destructor) closes the listener and every connection and waits
// for all their threads; a handshake in progress ends within about 100 ms. The waits of
// CallDummyFunc and WaitForJoined are bounded by their time-outs.
//
// Requires: CKXSocket::StartUp has been called (the program does it in main).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kxc/platform/win_types.h"
#include "tools/kxserver/server_core.h"
#include "tools/kxserver/server_options.h"

class CKXServer {
public:
    // log receives the server's log lines (from any thread); by default they go to
    // standard error, or nowhere when options.bQuiet is set.
    explicit CKXServer(const KXServerOptions& options = KXServerOptions(),
                       KXServerLogFn log = KXServerLogFn());
    // Stops the server.
    ~CKXServer();
    CKXServer(const CKXServer&) = delete;
    CKXServer& operator=(const CKXServer&) = delete;

    // Listens and starts the server's threads. False (with the Windows Sockets error left)
    // when the port cannot be listened on, or when the server already runs.
    bool Start();
    // The port listened on; 0 before Start.
    unsigned int GetPort() const;
    // Stops listening, closes every connection and waits for every thread. Harmless when
    // not running.
    void Stop();

    // See CKXServerCore.
    long CallDummyFunc(DWORD dwMachineId, int argument, int& result, DWORD timeOutMs);
    bool WaitForJoined(std::size_t n, DWORD timeOutMs);
    bool WaitForLatencySamples(DWORD dwMachineId, DWORD n, DWORD timeOutMs);
    bool GetRow(DWORD dwTableId, DWORD dwRowKey, std::vector<unsigned char>& row) const;
    KXServerStats GetStats() const;
    std::vector<KXServerPeerStats> GetPeers() const;
    std::string GetStatsLine() const;

private:
    class CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};

#endif  // TOOLS_KXSERVER_KX_SERVER_H_
