// The "getinfo" query on "1.0/app" for one platform: the request for the apps the caches did not
// answer, and the reading of the reply item by item into records, with the Android blocks and the
// "app" echo on Android. A member of its MobileTask, used by the task's one thread.
#ifndef ORVEX_MOBILE_MOBILEQUERY_H
#define ORVEX_MOBILE_MOBILEQUERY_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/LevelQuery.h"
#include "orvex/MobileLookup.h"

namespace Orvex {

class MobileQuery : public LevelQuery {
  public:
    // Bytes of one "apps" text with its NUL: longer texts are cut.
    static constexpr size_t kAppTextBytes = 256;

    explicit MobileQuery(bool android);

    bool IsAndroid() const { return m_android; }

    // The request for the records: one "<id>,<platform>" text each in array order (on Android
    // the altkey stands in for an empty id), "requestid" of the first record.
    bool Prepare(const std::vector<const MobileAppInfo*>& records);
    // Reads the next answered app into record, cleared first; neither status nor requestid is
    // set. An element without its answer object is skipped.
    NextItem GetNext(MobileAppInfo& record);

    // The value of key: for a text, the first level that holds key decides (the empty text when
    // it is no text there); for the others, the first level where it has the type.
    std::string GetStringValue(const char* key) const;
    int32_t GetIntegerValue(const char* key) const { return LevelInt(key); }
    double GetDoubleValue(const char* key) const { return LevelDouble(key); }
    const cJSON* GetJSONObject(const char* key) const { return LevelObject(key); }

  private:
    // The texts among the members of the object under key, appended in member order.
    void AppendTexts(const char* key, std::vector<std::string>& list) const;
    void GetGooglePlayData(GooglePlayData& block) const;
    void GetDetectionData(DetectionData& block) const;
    void GetPermissions(std::vector<std::string>& list) const;
    // A new AndroidData for the record, filled from the item, with the alternate key of the echo.
    void GetAndroidData(MobileAppInfo& record) const;

    bool m_android;
};

}  // namespace Orvex

#endif
