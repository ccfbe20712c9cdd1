// A vector kept in the order of a comparator and searched by binary search: the public-suffix
// rules and the IP classifications. The owner fills it (already in order, or followed by sort)
// before it is searched. Not synchronised: readers may share a const instance once it is filled.
#ifndef ORVEX_CORE_SORTED_VECTOR_H
#define ORVEX_CORE_SORTED_VECTOR_H

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace Orvex {

template <class T, class Less>
class sorted_vector {
  public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    sorted_vector() = default;
    explicit sorted_vector(const Less& less) : m_less(less) {}

    void reserve(size_t n) { m_items.reserve(n); }
    // Appends without reordering: only for data that arrive in order, or before sort().
    void push_back(const T& item) { m_items.push_back(item); }
    void push_back(T&& item) { m_items.push_back(std::move(item)); }
    void sort() { std::sort(m_items.begin(), m_items.end(), m_less); }
    void clear() { m_items.clear(); }

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const T& operator[](size_t i) const { return m_items[i]; }
    T& operator[](size_t i) { return m_items[i]; }
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

    // Merges another ordered sequence in. Stable: of equal elements ours come first, and
    // duplicates are kept, so an overlay merged into a base keeps both records.
    void merge(const sorted_vector& other) {
        std::vector<T> merged;
        merged.reserve(m_items.size() + other.m_items.size());
        std::merge(m_items.begin(), m_items.end(), other.m_items.begin(), other.m_items.end(),
                   std::back_inserter(merged), m_less);
        m_items.swap(merged);
    }

    // The first element equal to key (neither less nor greater), or end().
    template <class Key>
    const_iterator find(const Key& key) const {
        const_iterator it = std::lower_bound(m_items.begin(), m_items.end(), key, m_less);
        return (it != m_items.end() && !m_less(key, *it)) ? it : m_items.end();
    }
    template <class Key>
    iterator find(const Key& key) {
        const sorted_vector& self = *this;
        return m_items.begin() + (self.find(key) - m_items.cbegin());
    }

  private:
    std::vector<T> m_items;
    Less m_less;
};

}  // namespace Orvex

#endif
