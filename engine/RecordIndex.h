// The positions of a batch's records by the key each asks, built once per reply, so that matching
// a reply of n items to a batch of n records costs about n steps rather than n*n. The positions of
// one key stay in array order, and each key keeps a cursor that its user moves forward past
// records it will not match again. Holds copies of the keys (Key is a value type: a number or a
// std::string). Built and used by one thread, its task's.
#ifndef ORVEX_ENGINE_RECORDINDEX_H
#define ORVEX_ENGINE_RECORDINDEX_H

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orvex {

template <typename Key, typename Hash = std::hash<Key>>
class RecordIndex {
  public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // keyOf(position, key) tells whether the record at position (0 to count - 1) is filed, and
    // under which key.
    template <typename KeyOf>
    RecordIndex(uint32_t count, KeyOf keyOf) : m_next(count, kNone) {
        m_keys.reserve(count);
        Key key{};
        // Backwards, so that putting each position in front of its key's list leaves the list in
        // array order.
        for (uint32_t i = count; i-- > 0;) {
            if (!keyOf(i, key)) continue;
            auto filed = m_keys.try_emplace(std::move(key), Chain{i, i});
            if (!filed.second) {
                Chain& chain = filed.first->second;
                m_next[i] = chain.first;
                chain.first = chain.cursor = i;
            }
            key = Key{};
        }
    }

    // The first position filed under key; kNone when none is.
    uint32_t First(const Key& key) const {
        auto found = m_keys.find(key);
        return found == m_keys.end() ? kNone : found->second.first;
    }

    // The cursor of key: a position of its list from which its user goes on (kNone past the
    // end); null when nothing is filed under key.
    uint32_t* Cursor(const Key& key) {
        auto found = m_keys.find(key);
        return found == m_keys.end() ? nullptr : &found->second.cursor;
    }

    // The position after position in its key's list; kNone at the end.
    uint32_t Next(uint32_t position) const { return m_next[position]; }

  private:
    struct Chain {
        uint32_t first;
        uint32_t cursor;
    };

    std::unordered_map<Key, Chain, Hash> m_keys;
    std::vector<uint32_t> m_next;  // by position: the next position of the same key
};

}  // namespace Orvex

#endif
