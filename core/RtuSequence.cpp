#include "core/RtuSequence.h"

#include <algorithm>
#include <limits>

namespace Orvex {

RtuSequence::RtuSequence(int32_t current, const std::vector<int32_t>& offered)
    : m_claimed(current) {
    int64_t lowest = std::numeric_limits<int64_t>::max();
    for (size_t i = 0; i < offered.size(); ++i) {
        if (offered[i] <= current) continue;
        m_order.push_back(i);
        lowest = std::min<int64_t>(lowest, offered[i]);
    }
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&offered](size_t a, size_t b) { return offered[a] < offered[b]; });
    // 64 bits: the claim may reach the largest 32-bit number.
    m_next = current > 0 ? static_cast<int64_t>(current) + 1 : lowest;
}

void RtuSequence::Installed(int32_t number) {
    // Below the next number: stale, or (at update 0) below the lowest offered.
    if (number < m_next) return;
    m_installed.insert(number);
    while (!m_installed.empty() && *m_installed.begin() == m_next) {
        m_claimed = static_cast<int32_t>(m_next);
        m_installed.erase(m_installed.begin());
        m_next = static_cast<int64_t>(m_claimed) + 1;
    }
}

}  // namespace Orvex
