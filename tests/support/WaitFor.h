// Waits for a condition that another thread makes true, with a generous bound instead of a fixed
// sleep. Returns false when the bound passes first.
#ifndef ORVEX_TESTS_SUPPORT_WAITFOR_H
#define ORVEX_TESTS_SUPPORT_WAITFOR_H

#include <chrono>
#include <thread>

namespace OrvexTest {

template <typename Condition>
bool WaitFor(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace OrvexTest

#endif
