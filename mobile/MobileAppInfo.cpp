/*
 * Gives the app record and its Android parts their starting values, copies, moves and reset. Move
 * construction goes through move assignment, so both leave the source in the same state, while
 * Reset clears a record for reuse but spares two of its texts.
 */
#include <utility>

#include "orvex/MobileLookup.h"

namespace Orvex {

GooglePlayData::GooglePlayData() : rating(0.0f), ratingscount(0) {}
GooglePlayData::~GooglePlayData() = default;

DetectionData::DetectionData() = default;
DetectionData::~DetectionData() = default;

AndroidData::AndroidData() = default;
AndroidData::~AndroidData() = default;

MobileAppInfo::MobileAppInfo()
    : size(0),
      ratingscount(0),
      requestid(0),
      customerrating(0.0f),
      price(0.0f),
      status(StatusPending) {}
MobileAppInfo::~MobileAppInfo() = default;
MobileAppInfo::MobileAppInfo(const MobileAppInfo&) = default;
MobileAppInfo& MobileAppInfo::operator=(const MobileAppInfo&) = default;

// Delegating to the default constructor first gives the assignment a fully initialised target.
MobileAppInfo::MobileAppInfo(MobileAppInfo&& other) noexcept : MobileAppInfo() {
    *this = std::move(other);
}

MobileAppInfo& MobileAppInfo::operator=(MobileAppInfo&& other) noexcept {
    // Without this check a self-move would clear every text just moved onto itself.
    if (this == &other) return *this;
    // Every text and list of the source is left empty, whatever the library's moves leave.
    auto take = [](auto& to, auto& from) {
        to = std::move(from);
        from.clear();
    };
    take(id, other.id);
    take(altkey, other.altkey);
    take(appname, other.appname);
    take(packagename, other.packagename);
    take(reputation, other.reputation);
    take(reputationtype, other.reputationtype);
    take(lastreleasedate, other.lastreleasedate);
    take(timestamp, other.timestamp);
    take(maturityrating, other.maturityrating);
    take(reserved, other.reserved);
    take(categories, other.categories);
    take(remarks, other.remarks);
    // Moving the shared pointer leaves the source's null; the numbers and status below are only
    // copied, so the source keeps them.
    androiddata = std::move(other.androiddata);
    size = other.size;
    ratingscount = other.ratingscount;
    requestid = other.requestid;
    customerrating = other.customerrating;
    price = other.price;
    status = other.status;
    return *this;
}

// altkey and reserved keep their texts here, so a caller filling the record with another answer
// clears altkey itself, as MobileQuery::GetNext does.
void MobileAppInfo::Reset() {
    id.clear();
    appname.clear();
    packagename.clear();
    reputation.clear();
    reputationtype.clear();
    lastreleasedate.clear();
    timestamp.clear();
    maturityrating.clear();
    categories.clear();
    remarks.clear();
    androiddata.reset();
    size = 0;
    customerrating = 0.0f;
    ratingscount = 0;
    requestid = 0;
    price = 0.0f;
    status = StatusPending;
}

}  // namespace Orvex
