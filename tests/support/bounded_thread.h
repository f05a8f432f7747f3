#ifndef KXC_TESTS_SUPPORT_BOUNDED_THREAD_H_
#define KXC_TESTS_SUPPORT_BOUNDED_THREAD_H_

// BoundedThread: a test thread whose end is awaited with a time-out.
//
// JoinFor(ms) waits at most ms for the function to return and joins the thread when it
// has. A thread that is still running when the BoundedThread is destroyed means the test
// hung (a deadlock or a lost wake-up); it cannot be joined or left behind safely, so the
// destructor reports it and aborts the test program.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

class BoundedThread {
public:
    template <class F>
    explicit BoundedThread(F fn) {
        std::packaged_task<void()> task(std::move(fn));
        m_done = task.get_future();
        m_thread = std::thread(std::move(task));
    }
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    ~BoundedThread() {
        if (!JoinFor(std::chrono::seconds(30))) {
            std::fprintf(stderr, "BoundedThread: thread still running; the test hung\n");
            std::abort();
        }
    }

    // True once the function has returned (the thread is then joined). An exception the
    // function threw is rethrown here.
    bool JoinFor(std::chrono::milliseconds timeout) {
        if (!m_thread.joinable()) {
            return true;
        }
        if (m_done.wait_for(timeout) != std::future_status::ready) {
            return false;
        }
        m_thread.join();
        m_done.get();
        return true;
    }

private:
    std::future<void> m_done;
    std::thread m_thread;
};

#endif  // KXC_TESTS_SUPPORT_BOUNDED_THREAD_H_
