#include "engine/CacheSlab.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/HeapBytes.h"

namespace Orvex {

namespace {

// The link of a free block, which need not be aligned for a pointer.
void* NextOf(const void* block) {
    void* next;
    memcpy(&next, block, sizeof(next));
    return next;
}

void SetNext(void* block, void* next) {
    memcpy(block, &next, sizeof(next));
}

}  // namespace

CacheSlab::CacheSlab(size_t blockBytes)
    : m_blockBytes(blockBytes < sizeof(void*) ? sizeof(void*) : blockBytes) {}

CacheSlab::~CacheSlab() {
    for (char* chunk : m_chunks) free(chunk);
}

bool CacheSlab::AddChunk() {
    if (m_blockBytes > kChunkBytes) return false;
    char* chunk = static_cast<char*>(malloc(kChunkBytes));
    if (chunk == nullptr) return false;
    try {
        m_chunks.push_back(chunk);
    } catch (const std::bad_alloc&) {
        free(chunk);
        return false;
    }
    m_next = chunk;
    m_end = chunk + kChunkBytes / m_blockBytes * m_blockBytes;
    return true;
}

void* CacheSlab::Allocate() {
    if (m_free != nullptr) {
        void* block = m_free;
        m_free = NextOf(block);
        return block;
    }
    if (m_next == m_end && !AddChunk()) return nullptr;
    void* block = m_next;
    m_next += m_blockBytes;
    return block;
}

void CacheSlab::Free(void* block) {
    if (block == nullptr) return;
    SetNext(block, m_free);
    m_free = block;
}

uint64_t CacheSlab::Bytes() const {
    const uint64_t table = m_chunks.capacity() == 0
                               ? 0
                               : HeapBlockBytes(uint64_t(m_chunks.capacity()) * sizeof(char*));
    return uint64_t(m_chunks.size()) * HeapBlockBytes(kChunkBytes) + table;
}

uint64_t CacheSlab::GrowthBytes() const {
    if (m_free != nullptr || m_next != m_end) return 0;
    uint64_t bytes = HeapBlockBytes(kChunkBytes);
    if (m_chunks.size() == m_chunks.capacity()) {
        // A vector grows to at least one more; glibc's doubles.
        const uint64_t grown = m_chunks.empty() ? 1 : uint64_t(m_chunks.size()) * 2;
        bytes += HeapBlockBytes(grown * sizeof(char*));
        if (!m_chunks.empty())
            bytes -= HeapBlockBytes(uint64_t(m_chunks.capacity()) * sizeof(char*));
    }
    return bytes;
}

}  // namespace Orvex
