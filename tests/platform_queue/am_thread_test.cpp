#include "platform/dshow/am_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kExit = 0;

// Answers every request with twice its code; request kExit ends the thread. With bPoll it picks
// requests up with CheckRequest between slices of "work", as a streaming worker does.
class Doubler : public CAMThread {
 public:
  explicit Doubler(bool bPoll = false) : m_bPoll(bPoll) {}
  ~Doubler() override { Close(); }

  std::atomic<int> m_slices{0};

 private:
  DWORD ThreadProc() override {
    for (;;) {
      DWORD request = 0;
      if (m_bPoll) {
        while (!CheckRequest(&request)) {
          ++m_slices;
          std::this_thread::yield();
        }
        // Still visible until the Reply.
        EXPECT_TRUE(CheckRequest(nullptr));
        EXPECT_EQ(GetRequestParam(), request);
      } else {
        request = GetRequest();
      }
      Reply(request * 2);
      if (request == kExit) return 7;
    }
  }

  bool m_bPoll;
};

TEST(AMThread, CallWorkerHandshake) {
  for (bool poll : {false, true}) {
    SCOPED_TRACE(poll ? "CheckRequest" : "GetRequest");
    Doubler worker(poll);
    EXPECT_FALSE(worker.ThreadExists());
    EXPECT_EQ(worker.CallWorker(5), static_cast<DWORD>(E_FAIL));
    ASSERT_TRUE(worker.Create());
    EXPECT_FALSE(worker.Create());
    EXPECT_TRUE(worker.ThreadExists());
    EXPECT_EQ(worker.CallWorker(21), 42u);
    EXPECT_EQ(worker.CallWorker(1), 2u);
    EXPECT_EQ(worker.CallWorker(kExit), 0u);
    worker.Close();
    EXPECT_FALSE(worker.ThreadExists());
    // A closed worker can be started again.
    ASSERT_TRUE(worker.Create());
    EXPECT_EQ(worker.CallWorker(3), 6u);
    EXPECT_EQ(worker.CallWorker(kExit), 0u);
  }
}

// Several clients at once: each gets the answer to its own request.
TEST(AMThread, ClientsAreSerialised) {
  Doubler worker;
  ASSERT_TRUE(worker.Create());
  std::vector<std::thread> clients;
  std::atomic<int> wrong{0};
  for (DWORD c = 1; c <= 4; ++c) {
    clients.emplace_back([&, c] {
      for (DWORD i = 0; i < 200; ++i) {
        DWORD code = c * 1000 + i + 1;
        if (worker.CallWorker(code) != code * 2) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(worker.CallWorker(kExit), 0u);
}

}  // namespace
