/*
 * Settles what it can without the network, then spreads the reply's verdicts over the records
 * still open. DoLocal marks malformed digests invalid and fills cached ones; ReadResults matches
 * the rest by digest text.
 */
#include "file/Md5FileTask.h"

#include <cstring>
#include <string>

#include "core/Md5.h"
#include "core/StringUtil.h"
#include "file/Md5FileCache.h"

namespace Orvex {

namespace {

// The field less its NUL: 33 - 1 = 32 digits.
constexpr size_t kDigestDigits = kMd5TextBytes - 1;

}  // namespace

Md5FileTask::Md5FileTask(Md5FileInformation* records, uint32_t count, Callback callback)
    : BatchTask("Md5FileTask", records, count, callback) {}

bool Md5FileTask::IsDigest(const char (&md5)[kMd5TextBytes]) {
    return AreHexDigits(md5, kDigestDigits) && md5[kDigestDigits] == '\0';
}

bool Md5FileTask::DoLocal() {
    Log(5, "Md5FileTask: DoLocal");
    // True leaves the record open for the service; false means it is settled here, as invalid or
    // cached.
    return AnswerLocally([](Md5FileInformation& record) {
        if (!IsDigest(record.md5)) {
            record.status = StatusInvalid;
            return false;
        }
        // Lookup expects lower case, and ReadResults later matches the reply against this exact
        // text.
        ToLowerN(record.md5, kDigestDigits);
        // A record used before starts over, so that a failure is not read as an answer.
        record.status = StatusPending;
        if (!Md5FileCache::Instance().Lookup(&record)) return true;
        record.status = StatusCache;
        return false;
    });
}

void Md5FileTask::ReadResults() {
    RecordIndex<std::string> open =
        IndexOpen<std::string>([](const Md5FileInformation& record, std::string& key) {
            key.assign(record.md5, strnlen(record.md5, sizeof(record.md5)));
            return true;
        });
    ForEachItem<Md5FileInformation>([this, &open](const Md5FileInformation& item) {
        // Without a digest the element answers nothing that was asked.
        if (item.md5[0] == '\0') return;
        const uint32_t answered =
            FillOpen(open, std::string(item.md5, strnlen(item.md5, sizeof(item.md5))),
                     [&item](Md5FileInformation& record) {
                         record = item;
                         record.status = StatusCloud;
                     });
        // A verdict that filled no open record is dropped, so a digest nobody asked for cannot
        // enter the cache.
        if (answered != 0) Md5FileCache::Instance().Add(item);
    });
}

}  // namespace Orvex
