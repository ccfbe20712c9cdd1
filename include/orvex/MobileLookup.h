// The exported app lookup: what the service knows about Android and iOS apps (names, reputation,
// store figures, categories and remarks; for Android the Google Play block, the detection block
// and the requested permissions), from the app caches or the service. Safe from any host thread
// between Initialize and Shutdown. A lookup with a callback is queued and calls back exactly once
// (on a worker thread, on the thread of the host's event loop, or, when the caches answered
// everything, before it returns); without a callback it runs to completion on the calling thread.
// The host keeps the array unchanged and alive until the callback or the return.
#ifndef ORVEX_MOBILELOOKUP_H
#define ORVEX_MOBILELOOKUP_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvex/Export.h"
#include "orvex/LookupStatus.h"

namespace Orvex {

// The Google Play store block of an Android answer.
struct ORVEX_API GooglePlayData {
    GooglePlayData();
    ~GooglePlayData();

    std::string applicationtype;
    std::string category;
    std::string downloadcounttext;
    std::string maturityrating;
    std::string timestamp;
    std::string title;
    float rating;
    int32_t ratingscount;
};

// The detection block of an Android answer.
struct ORVEX_API DetectionData {
    DetectionData();
    ~DetectionData();

    std::string spycategory;
    std::string spydescription;
    std::string spyname;
};

// What only Android answers carry. Created by the library for each Android answer and shared, by
// shared pointer, between the host's records and the app cache; never changed once filled.
struct ORVEX_API AndroidData {
    AndroidData();
    ~AndroidData();

    std::string key;  // the alternate key the app was asked by; empty when asked by package name
    GooglePlayData googleplaydata;
    DetectionData detectioninfo;
    std::vector<std::string> requestedpermissions;
};

// One app of a lookup. The host sets id (an Android package name or an iOS app id) or, for an
// Android app without a package name, altkey, and may set requestid in the first record; status
// should be 0. The lookup fills the rest. Copies share androiddata.
struct ORVEX_API MobileAppInfo {
    MobileAppInfo();
    ~MobileAppInfo();
    MobileAppInfo(const MobileAppInfo&);
    MobileAppInfo(MobileAppInfo&&) noexcept;
    MobileAppInfo& operator=(const MobileAppInfo&);
    MobileAppInfo& operator=(MobileAppInfo&&) noexcept;

    // Empties the answer: every text and list but altkey and reserved, androiddata, the numbers
    // and status.
    void Reset();

    std::string id;      // an answer puts its package name (or app id) here
    std::string altkey;  // Android: sent when id is empty; an answer sets it from its echo
    std::string appname;
    std::string packagename;
    std::string reputation;
    std::string reputationtype;
    std::string lastreleasedate;
    std::string timestamp;
    std::string maturityrating;
    // Not used by the library, but copied with the record: an answer (from the service or a
    // cache) replaces the record whole, so it leaves this empty.
    std::string reserved;
    std::vector<std::string> categories;
    std::vector<std::string> remarks;
    std::shared_ptr<AndroidData> androiddata;  // every Android answer has one; iOS answers none
    int64_t size;
    int32_t ratingscount;
    // The first record's is sent with the request and copied into every record the service
    // answers; a record answered from the cache keeps its own.
    uint32_t requestid;
    float customerrating;
    float price;
    // 1 answered by the service, 2 from the app cache, 7 the exchange failed; 0 when the reply
    // did not mention the app.
    LookupStatus status;
};

// Receives exactly the array and count the host passed.
using MobileAppCallback = void (*)(MobileAppInfo* records, unsigned count);

// Looks up Android apps (android true) or iOS apps. False, doing nothing, for null records, a
// count of 0 or app lookups off ("EnableMobile"). Queued: true; synchronous: false when the
// lookup could not be made (the statuses say how far it came). Apps the caches do not answer are
// asked of the service whatever "CloudLookups" says.
ORVEX_API bool GetMobileAppInfo(MobileAppInfo* records, unsigned count, bool android,
                                MobileAppCallback callback);

}  // namespace Orvex

#endif
