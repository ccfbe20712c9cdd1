/*
 * Packs an app answer into references to pooled texts and unpacks it again. The cache first prices
 * a record with OwnedBytesOf and TextCostOf, then calls Store with the same pool, and later
 * Release before deleting the entry. One table of member pointers sets the text order for pricing,
 * storing and copying, so the three cannot drift apart.
 */
#include "mobile/MobileCacheEntry.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/HeapBytes.h"

namespace Orvex {

namespace {

// The record's texts in the entry's order; the id first.
std::string MobileAppInfo::*const kTextMembers[] = {
    &MobileAppInfo::id,
    &MobileAppInfo::altkey,
    &MobileAppInfo::appname,
    &MobileAppInfo::packagename,
    &MobileAppInfo::reputation,
    &MobileAppInfo::reputationtype,
    &MobileAppInfo::lastreleasedate,
    &MobileAppInfo::timestamp,
    &MobileAppInfo::maturityrating,
    &MobileAppInfo::reserved,
};

uint64_t AndroidDataBytes(const AndroidData* data) {
    if (data == nullptr) return 0;
    // The block holds the shared pointer's counts beside the data.
    uint64_t bytes = HeapBlockBytes(sizeof(AndroidData) + 2 * sizeof(void*));
    const GooglePlayData& play = data->googleplaydata;
    const DetectionData& detection = data->detectioninfo;
    for (const std::string* text :
         {&data->key, &play.applicationtype, &play.category, &play.downloadcounttext,
          &play.maturityrating, &play.timestamp, &play.title, &detection.spycategory,
          &detection.spydescription, &detection.spyname}) {
        bytes += StringHeapBytes(*text);
    }
    return bytes + StringListHeapBytes(data->requestedpermissions);
}

// No items cost nothing, as Store then allocates no block; three items with 8-byte pointers are
// priced as one 24-byte block. Widening first keeps the product from wrapping where size_t has 32
// bits.
uint64_t ItemBlockBytes(size_t items) {
    return items == 0 ? 0 : HeapBlockBytes(uint64_t(items) * sizeof(void*));
}

void AssignList(std::vector<std::string>& list, const CacheTextPool::Text* const* items,
                size_t count) {
    // Shrinks or grows the list to the stored count, so no surplus item of the record's former
    // content survives.
    list.resize(count);
    for (size_t i = 0; i < count; ++i)
        list[i].assign(CacheTextPool::Chars(items[i]), CacheTextPool::Size(items[i]));
}

}  // namespace

// Store and CopyTo index this table up to kTextFields, also 10, so a shorter table would be read
// past its end.
static_assert(sizeof(kTextMembers) / sizeof(kTextMembers[0]) == 10, "every text of the record");

// Frees only the array of references. The destructor has no pool to give texts back to, so Release
// must have run before it.
MobileCacheEntry::~MobileCacheEntry() {
    free(m_items);
}

// MobileCache::Add keeps this sum in the entry, and the deleting callbacks subtract the kept
// number. Computing it again could differ, because the host may have changed the shared
// AndroidData meanwhile.
uint64_t MobileCacheEntry::OwnedBytesOf(const MobileAppInfo& record) {
    return HeapBlockBytes(sizeof(MobileCacheEntry)) +
           ItemBlockBytes(record.categories.size() + record.remarks.size()) +
           AndroidDataBytes(record.androiddata.get());
}

uint64_t MobileCacheEntry::TextCostOf(const MobileAppInfo& record, const CacheTextPool& texts) {
    uint64_t bytes = 0;
    size_t pending = 0;  // new texts costed so far: their growth of the bucket array counts once
    for (auto member : kTextMembers) {
        const std::string& text = record.*member;
        bytes += texts.CostOf(text.data(), text.size(), &pending);
    }
    for (const auto* list : {&record.categories, &record.remarks}) {
        for (const std::string& text : *list)
            bytes += texts.CostOf(text.data(), text.size(), &pending);
    }
    return bytes;
}

bool MobileCacheEntry::Store(const MobileAppInfo& record, CacheTextPool& texts) {
    const size_t items = record.categories.size() + record.remarks.size();
    // Both list sizes are kept as uint32_t, so a total beyond that range is refused before
    // anything is taken.
    if (Exceeds32Bits(items)) return false;
    if (items != 0) {
        // Zeroed memory matters: when an Acquire fails midway, the slots not reached are null for
        // Release, not garbage.
        m_items = static_cast<const CacheTextPool::Text**>(calloc(items, sizeof(void*)));
        if (m_items == nullptr) return false;
    }
    bool ok = true;
    for (size_t i = 0; i < kTextFields && ok; ++i) {
        const std::string& text = record.*kTextMembers[i];
        m_texts[i] = texts.Acquire(text.data(), text.size(), &ok);
    }
    size_t taken = 0;
    for (const auto* list : {&record.categories, &record.remarks}) {
        for (const std::string& text : *list) {
            if (!ok) break;
            m_items[taken++] = texts.Acquire(text.data(), text.size(), &ok);
        }
    }
    // Set before the failure check because Release walks m_items by these counts; left at 0, the
    // list texts already acquired would never go back to the pool.
    m_categories = uint32_t(record.categories.size());
    m_remarks = uint32_t(record.remarks.size());
    if (!ok) {
        Release(texts);
        return false;
    }
    // Shared only after every text is held, so a failed entry does not keep the AndroidData alive.
    m_androiddata = record.androiddata;
    m_size = record.size;
    m_ratingscount = record.ratingscount;
    m_customerrating = record.customerrating;
    m_price = record.price;
    m_status = record.status;
    return true;
}

void MobileCacheEntry::Release(CacheTextPool& texts) {
    for (const CacheTextPool::Text*& text : m_texts) {
        texts.Release(text);
        // Nulling each slot keeps a second call from giving the same reference back twice.
        text = nullptr;
    }
    for (size_t i = 0; i < size_t(m_categories) + m_remarks && m_items; ++i) {
        texts.Release(m_items[i]);
        m_items[i] = nullptr;
    }
}

void MobileCacheEntry::CopyTo(MobileAppInfo* record) const {
    for (size_t i = 0; i < kTextFields; ++i) {
        (record->*kTextMembers[i])
            .assign(CacheTextPool::Chars(m_texts[i]), CacheTextPool::Size(m_texts[i]));
    }
    AssignList(record->categories, m_items, m_categories);
    // With two categories and three remarks, the remarks are slots 2 to 4 of the shared array.
    AssignList(record->remarks, m_items + m_categories, m_remarks);
    record->androiddata = m_androiddata;
    record->size = m_size;
    record->ratingscount = m_ratingscount;
    record->customerrating = m_customerrating;
    record->price = m_price;
    record->status = m_status;
}

}  // namespace Orvex
