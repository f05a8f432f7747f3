// The kxserver program: started on port 0, joined by a client, asked for its statistics
// and stopped by signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "kxc/socket/kx_socket.h"

// Handed to posix_spawn so the program gets the test's environment.
extern char** environ;

namespace {

// Bound on each wait for a line of output, and also the client's receive time-out.
constexpr int kLineTimeOutMs = 10000;

// The program's standard output, line by line, each read bounded by kLineTimeOutMs.
class CProgram {
public:
    // The program's standard output goes to the pipe's write end, and the child closes the read
    // end. KXSERVER_PATH becomes the first argument and a null pointer ends the list. The parent
    // closes its write end, so a read returns 0 once the program exits; ReadLine relies on that to
    // see the end of the output.
    bool Start(std::vector<const char*> args) {
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), KXSERVER_PATH);
        args.push_back(nullptr);
        int rc = posix_spawn(&m_pid, KXSERVER_PATH, &actions, nullptr,
                             const_cast<char* const*>(args.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_fd = fds[0];
        return rc == 0;
    }
    // A program still running is killed and reaped; Wait sets m_pid to -1, so one already waited
    // for is not signalled again.
    ~CProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // The next line without its end; false at the end of the output or on time-out.
    bool ReadLine(std::string& line) {
        // Lines come from m_buffer first; more is read in chunks of up to 256 bytes until a
        // newline arrives, so for "a\nb" the call gives "a" and keeps "b" until its line is
        // complete. A last line without a newline is never returned.
        line.clear();
        for (;;) {
            std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            pollfd p = {m_fd, POLLIN, 0};
            char chunk[256];
            // Both a time-out (0) and an error (-1) end the read with false.
            if (poll(&p, 1, kLineTimeOutMs) != 1) {
                return false;
            }
            ssize_t n = read(m_fd, chunk, sizeof chunk);
            // 0 means every write end is closed: the program has exited.
            if (n <= 0) {
                return false;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void Signal(int signal) { kill(m_pid, signal); }
    // The exit status; the program has closed its output by then or is killed.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

class CClient : public CKXSocket {
public:
    ~CClient() noexcept(false) override { Close(); }
};

TEST(KXServerProgramTest, RunsUntilSignalledAndSumsUp) {
    ASSERT_TRUE(CKXSocket::StartUp());
    CProgram program;
    // Port 0 makes the system pick a free port, which the program prints on its first line.
    ASSERT_TRUE(program.Start({"--port", "0", "--quiet", "--latency-interval", "0"}));
    std::string line;
    ASSERT_TRUE(program.ReadLine(line));
    const std::string prefix = "kxserver listening on port ";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    // For "kxserver listening on port 40123" this gives 40123.
    unsigned int port = static_cast<unsigned int>(std::stoul(line.substr(prefix.size())));

    CClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, 0));
    ASSERT_TRUE(client.SetTimeOut(0, kLineTimeOutMs));
    // MutualInitialize: serial 1, version 0.0.0, checksum 1.
    const unsigned char request[] = {0xA1, 0x86, 0x01, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    ASSERT_TRUE(client.Send(request, sizeof request, 1));
    unsigned char reply[CKXSocket::kMaxMessage];
    // A MutualInitialize answer is twelve bytes: reply id, serial and machine id, four bytes each.
    ASSERT_EQ(client.ReceiveMessage(SOCKTYPE_TCP, reply, sizeof reply), 12);

    // SIGUSR1 makes the program print its statistics; one client joined, none refused.
    program.Signal(SIGUSR1);
    ASSERT_TRUE(program.ReadLine(line));
    EXPECT_NE(line.find("clients 1 (joined 1, refused 0)"), std::string::npos) << line;

    // SIGTERM makes the program print a summary beginning with the 17 characters "kxserver
    // stopped:", close its output and exit with status 0.
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.ReadLine(line));
    EXPECT_EQ(line.compare(0, 17, "kxserver stopped:"), 0) << line;
    EXPECT_FALSE(program.ReadLine(line));  // the output ends with the program
    int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    client.Close();
    CKXSocket::CleanUp();
}

}  // namespace
