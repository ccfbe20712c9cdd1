#include "engine/CacheTextPool.h"

#include <cstdlib>
#include <cstring>

#include "core/HeapBytes.h"

namespace Orvex {

struct CacheTextPool::Text {
    Text* next;  // in its bucket's chain
    uint32_t hash;
    uint32_t references;
    uint32_t size;
    char chars[1];  // size characters and a terminating NUL
};

namespace {

constexpr size_t kFirstBucketCount = 64;
const char kEmpty[] = "";

}  // namespace

CacheTextPool::~CacheTextPool() {
    Clear();
}

void CacheTextPool::Clear() {
    for (size_t i = 0; i < m_bucketCount; ++i) {
        for (Text* text = m_buckets[i]; text != nullptr;) {
            Text* next = text->next;
            free(text);
            text = next;
        }
    }
    free(m_buckets);
    m_buckets = nullptr;
    m_bucketCount = 0;
    m_count = 0;
    m_bytes = 0;
}

uint32_t CacheTextPool::HashOf(const char* chars, size_t size) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ uint8_t(chars[i])) * 16777619u;
    return hash;
}

uint64_t CacheTextPool::BucketArrayBytes(size_t buckets) {
    return buckets == 0 ? 0 : HeapBlockBytes(uint64_t(buckets) * sizeof(Text*));
}

uint64_t CacheTextPool::TextBytes(size_t size) {
    return HeapBlockBytes(uint64_t(offsetof(Text, chars)) + size + 1);
}

CacheTextPool::Text* CacheTextPool::FindText(const char* chars, size_t size, uint32_t hash) const {
    if (m_bucketCount == 0) return nullptr;
    for (Text* text = m_buckets[hash & (m_bucketCount - 1)]; text != nullptr; text = text->next) {
        if (text->hash == hash && text->size == size && memcmp(text->chars, chars, size) == 0)
            return text;
    }
    return nullptr;
}

uint64_t CacheTextPool::CostOf(const char* chars, size_t size) const {
    size_t pending = 0;
    return CostOf(chars, size, &pending);
}

uint64_t CacheTextPool::CostOf(const char* chars, size_t size, size_t* pending) const {
    if (size == 0 || FindText(chars, size, HashOf(chars, size)) != nullptr) return 0;
    uint64_t bytes = TextBytes(size);
    // The bucket array as the pending texts leave it: Acquire doubles it whenever a new text
    // finds it no larger than the count, so it is then the first doubling that holds them all.
    const size_t count = m_count + *pending;
    size_t buckets = m_bucketCount;
    while (buckets < count) buckets = buckets == 0 ? kFirstBucketCount : buckets * 2;
    if (count >= buckets) {
        const size_t grown = buckets == 0 ? kFirstBucketCount : buckets * 2;
        bytes += BucketArrayBytes(grown) - BucketArrayBytes(buckets);
    }
    ++*pending;
    return bytes;
}

bool CacheTextPool::Grow() {
    const size_t grown = m_bucketCount == 0 ? kFirstBucketCount : m_bucketCount * 2;
    if (grown > SIZE_MAX / sizeof(Text*)) return false;
    Text** buckets = static_cast<Text**>(calloc(grown, sizeof(Text*)));
    if (buckets == nullptr) return false;
    for (size_t i = 0; i < m_bucketCount; ++i) {
        for (Text* text = m_buckets[i]; text != nullptr;) {
            Text* next = text->next;
            Text*& head = buckets[text->hash & (grown - 1)];
            text->next = head;
            head = text;
            text = next;
        }
    }
    free(m_buckets);
    m_bytes += BucketArrayBytes(grown) - BucketArrayBytes(m_bucketCount);
    m_buckets = buckets;
    m_bucketCount = grown;
    return true;
}

const CacheTextPool::Text* CacheTextPool::Acquire(const char* chars, size_t size, bool* ok) {
    *ok = true;
    if (size == 0) return nullptr;
    const uint32_t hash = HashOf(chars, size);
    if (Text* text = FindText(chars, size, hash)) {
        if (text->references == UINT32_MAX) {
            *ok = false;
            return nullptr;
        }
        text->references++;
        return text;
    }
    if (Exceeds32Bits(size) || (m_count >= m_bucketCount && !Grow())) {
        *ok = false;
        return nullptr;
    }
    Text* text = static_cast<Text*>(malloc(offsetof(Text, chars) + size + 1));
    if (text == nullptr) {
        *ok = false;
        return nullptr;
    }
    text->hash = hash;
    text->references = 1;
    text->size = uint32_t(size);
    memcpy(text->chars, chars, size);
    text->chars[size] = '\0';
    Text*& head = m_buckets[hash & (m_bucketCount - 1)];
    text->next = head;
    head = text;
    m_count++;
    m_bytes += TextBytes(size);
    return text;
}

void CacheTextPool::Release(const Text* released) {
    if (released == nullptr) return;
    Text* text = const_cast<Text*>(released);
    if (--text->references != 0) return;
    for (Text** link = &m_buckets[text->hash & (m_bucketCount - 1)]; *link != nullptr;
         link = &(*link)->next) {
        if (*link == text) {
            *link = text->next;
            break;
        }
    }
    m_count--;
    m_bytes -= TextBytes(text->size);
    free(text);
}

const char* CacheTextPool::Chars(const Text* text) {
    return text != nullptr ? text->chars : kEmpty;
}

size_t CacheTextPool::Size(const Text* text) {
    return text != nullptr ? text->size : 0;
}

}  // namespace Orvex
