/*
 * Builds one request for a set of addresses and walks the reply's result list, one item per call.
 * Prepare comes first, then Receive, which sets the cursor that NextAnswer advances until it
 * reports End. The helpers below turn the reply's decimal texts and lifetimes into bounded
 * integers.
 */
#include "ip/IpQuery.h"

#include <ctime>

#include "orvex/Log.h"

namespace Orvex {

IpQuery::IpQuery(const char* name, const char* prepareTrace, const char* receiveTrace)
    : Query("1.0/ip", name),
      m_prepareTrace(prepareTrace),
      m_receiveTrace(receiveTrace),
      m_results(nullptr),
      m_cursor(nullptr),
      m_count(0) {}

bool IpQuery::Prepare(const std::set<uint32_t>& addresses, uint32_t requestId) {
    Log(5, "%s", m_prepareTrace);
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddRequestIdNumber(root, requestId);
    cJSON* ips = cJSON_AddArrayToObject(root, "ips");
    // A set iterates in ascending order and holds each address once.
    for (auto it = addresses.begin(); ips && it != addresses.end(); ++it) {
        // A double holds every 32-bit integer exactly, so no address is rounded.
        cJSON_AddItemToArray(ips, cJSON_CreateNumber(static_cast<double>(*it)));
    }
    AddEnvelope(root, GetQueryTag());
    AddInteger(root, "ipint", 1);
    return SetRequest(root);
}

bool IpQuery::Receive() {
    Log(5, "%s", m_receiveTrace);
    if (!ReceiveResults(m_results, m_count)) return false;
    if (HasRoot()) m_cursor = m_results ? m_results->child : nullptr;
    return true;
}

NextItem IpQuery::NextAnswer(uint32_t& address, const cJSON*& answer) {
    if (!m_results || !m_cursor) return NextItem::End;
    const cJSON* result = m_cursor;
    // Moves on before the checks, so that a skipped result is not read again.
    m_cursor = result->next;
    answer = GetObject(GetObject(result, "queries"), GetQueryTag());
    if (!answer || !ParseDecimalAddress(GetString(result, "ip"), address)) {
        return NextItem::Skipped;
    }
    return NextItem::Read;
}

bool ParseDecimalAddress(const char* text, uint32_t& address) {
    if (!text || *text == '\0') return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so value stays far below the 64-bit limit: 4294967295 passes,
        // 4294967296 is refused and address keeps its old value.
        if (value > UINT32_MAX) return false;
    }
    address = static_cast<uint32_t>(value);
    return true;
}

uint64_t LeadingDigits(const char* text) {
    uint64_t value = 0;
    for (const char* p = text; p && *p >= '0' && *p <= '9'; ++p) {
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, so the sum cannot wrap; too large a number gives UINT64_MAX.
        // "12ab" gives 12, null or no leading digit 0.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

int32_t ExpiryFromNow(int32_t seconds) {
    // Added in 64 bits, then capped, so a late clock cannot turn the expiry negative.
    const int64_t expires = static_cast<int64_t>(time(nullptr)) + seconds;
    return expires > INT32_MAX ? INT32_MAX : static_cast<int32_t>(expires);
}

}  // namespace Orvex
