#include "cdb/CdbQuery.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/PeerText.h"
#include "core/StringUtil.h"
#include "orvex/Log.h"
#include "url/WhoisMembers.h"

namespace Orvex {

namespace {

constexpr const char* kCdbPath = "1.0/cdb";
// threat_level of a connection request that asks for every level; sent as JSON null.
constexpr int32_t kAnyThreatLevel = -1;

const char* const kSectionNames[] = {"virtuallyhosted", "domain", "outlink", "file", "app",
                                     "ip_classc"};

struct SectionKind {
    const char* section;
    CdbInfoType kind;
};
const SectionKind kSectionKinds[] = {
    {"virtuallyhosted", CdbUrlType}, {"outlink", CdbUrlType}, {"domain", CdbUrlType},
    {"ip_classc", CdbIpType},        {"file", CdbFileType},   {"app", CdbAppType},
};

// A text member of a record and the reply member it is read from.
template <typename Record>
struct TextMember {
    const char* name;
    std::string Record::*field;
};

const TextMember<CdbUrlInfo> kUrlTexts[] = {
    {"url", &CdbUrlInfo::url}, {"domain", &CdbUrlInfo::domain}, {"scheme", &CdbUrlInfo::scheme}};

const TextMember<CdbAppInfo> kAppTexts[] = {
    {"pkg_name", &CdbAppInfo::pkg_name}, {"md5", &CdbAppInfo::md5},
    {"app_name", &CdbAppInfo::app_name}, {"version_name", &CdbAppInfo::version_name},
    {"rep_cat", &CdbAppInfo::rep_cat},   {"firstseen", &CdbAppInfo::firstseen}};

const TextMember<CdbFileInfo> kFileTexts[] = {{"content_type", &CdbFileInfo::content_type},
                                              {"link", &CdbFileInfo::link},
                                              {"domain", &CdbFileInfo::domain},
                                              {"url", &CdbFileInfo::url},
                                              {"quelo_detection", &CdbFileInfo::quelo_detection},
                                              {"quelo_timestamp", &CdbFileInfo::quelo_timestamp},
                                              {"md5", &CdbFileInfo::md5},
                                              {"app_type", &CdbFileInfo::app_type},
                                              {"language", &CdbFileInfo::language},
                                              {"mfg_name", &CdbFileInfo::mfg_name},
                                              {"os_version", &CdbFileInfo::os_version},
                                              {"os_name", &CdbFileInfo::os_name},
                                              {"product_name", &CdbFileInfo::product_name},
                                              {"product_version", &CdbFileInfo::product_version},
                                              {"sha1", &CdbFileInfo::sha1},
                                              {"file_type", &CdbFileInfo::file_type}};

const TextMember<IpGeoData> kGeoTexts[] = {{"geo_country", &IpGeoData::country},
                                           {"geo_region", &IpGeoData::region},
                                           {"geo_state", &IpGeoData::state},
                                           {"geo_city", &IpGeoData::city},
                                           {"geo_latitude", &IpGeoData::latitude},
                                           {"geo_longitude", &IpGeoData::longitude},
                                           {"geo_org", &IpGeoData::organization},
                                           {"geo_carrier", &IpGeoData::carrier},
                                           {"tld", &IpGeoData::tld},
                                           {"sld", &IpGeoData::sld}};

template <typename Record, size_t N>
void ReadTexts(const cJSON* node, const TextMember<Record> (&members)[N], Record& record) {
    for (const TextMember<Record>& member : members) {
        Query::GetString(node, member.name, record.*member.field);
    }
}

// The low 8 bits of a number: the service's scores are 8-bit, and a wider value is cut as the
// field always was.
uint8_t Low8(const cJSON* object, const char* name) {
    return static_cast<uint8_t>(Query::GetInt64(object, name));
}

// Numbers held to the field's range: a negative or huge value from the service must neither wrap
// nor overflow.
uint32_t HeldToUint32(double value) {
    if (!(value > 0.0)) return 0;
    if (value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

uint32_t HeldToUint32(const cJSON* object, const char* name) {
    return HeldToUint32(Query::GetDouble(object, name));
}

uint64_t HeldToUint64(double value) {
    if (!(value > 0.0)) return 0;
    // 2^64 is the first double beyond the range.
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

// The leading number of a text in base, held to 0 to max: a sign or an overflow would wrap.
uint64_t LeadingNumber(const char* text, int base, uint64_t max) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '-') return 0;
    errno = 0;
    unsigned long long value = strtoull(p, nullptr, base);
    if (errno == ERANGE || value > max) return max;
    return value;
}

// Appends the non-null elements of an "ips" array.
void ReadIps(const cJSON* ips, std::vector<CdbIpEntry>& out) {
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, ips) {
        if (cJSON_IsNull(element)) continue;
        CdbIpEntry entry;
        if (const char* uri = Query::GetString(element, "uri")) {
            SafeStrCopy(entry.uri, uri, sizeof(entry.uri));
        }
        entry.reputation = Low8(element, "reputation");
        out.push_back(entry);
    }
}

// Appends the non-null elements of a "categories" array.
void ReadCategories(const cJSON* categories, std::vector<CatConf>& out) {
    out.reserve(out.size() + static_cast<size_t>(Query::ArraySize(categories)));
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, categories) {
        if (cJSON_IsNull(element)) continue;
        CatConf pair;
        pair.catid = Low8(element, "catid");
        pair.conf = Low8(element, "conf");
        out.push_back(pair);
    }
}

template <typename Info>
std::shared_ptr<CdbInfo> ParseNew(const cJSON* node, bool (*parse)(const cJSON*, Info&)) {
    std::shared_ptr<Info> record = std::make_shared<Info>();
    if (!parse(node, *record)) return nullptr;
    return record;
}

}  // namespace

CdbQuery::CdbQuery(const char* name) : Query(kCdbPath, name), m_results(nullptr), m_count(0) {}

bool CdbQuery::PrepareStats(const std::string& item, uint32_t requestid) {
    m_sent = item;
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddRequestIdText(root, requestid);
    cJSON* cdbs = cJSON_AddArrayToObject(root, "cdbs");
    if (cdbs) cJSON_AddItemToArray(cdbs, cJSON_CreateString(item.c_str()));
    AddEnvelope(root, GetQueryTag());
    SetRequest(root);
    return true;
}

bool CdbQuery::PrepareConn(const std::string& item, int32_t section, int32_t threatLevel,
                           uint32_t limit, uint32_t requestid) {
    m_sent = item;
    cJSON* root = cJSON_CreateObject();
    if (!root) return SetRequest(nullptr);
    AddRequestIdText(root, requestid);
    cJSON* cdbs = cJSON_AddArrayToObject(root, "cdbs");
    cJSON* cdb = cJSON_CreateObject();
    if (cdb) {
        cJSON_AddStringToObject(cdb, "item", item.c_str());
        cJSON_AddStringToObject(cdb, "section", CdbSectionName(section));
        if (threatLevel == kAnyThreatLevel) {
            cJSON_AddNullToObject(cdb, "threat_level");
        } else {
            cJSON_AddNumberToObject(cdb, "threat_level", threatLevel);
        }
        cJSON_AddNumberToObject(cdb, "limit", limit);
        if (!cdbs || !cJSON_AddItemToArray(cdbs, cdb)) cJSON_Delete(cdb);
    }
    AddEnvelope(root, GetQueryTag());
    SetRequest(root);
    return true;
}

bool CdbQuery::Receive() {
    Log(5, "CdbQuery: Receive");
    return ReceiveResults(m_results, m_count);
}

const cJSON* CdbQuery::Answer(const char* logged, LookupStatus& status) const {
    if (!m_results || m_count == 0) return nullptr;
    const cJSON* first = cJSON_GetArrayItem(m_results, 0);
    if (Query::IsNull(first)) return nullptr;
    const char* echo = GetString(first, "cdb");
    if (!echo || m_sent != echo) {
        Log(4, "CDB for %s changed in response to %s", logged, PeerText(echo).c_str());
    }
    const cJSON* answer = GetObject(GetObject(first, "queries"), GetQueryTag());
    if (!answer) return nullptr;
    if (GetDouble(answer, "errorcode") != 0.0) {
        status = StatusFailed;
        return nullptr;
    }
    return answer;
}

const cJSON* CdbQuery::Member(const cJSON* object, const char* name) {
    if (!object || !name) return nullptr;
    return cJSON_GetObjectItem(object, name);
}

bool CdbQuery::GetCounts(const cJSON* object, const char* key,
                         uint32_t (&counts)[kCdbThreatLevels]) {
    const cJSON* array = GetArray(object, key);
    if (!array || ArraySize(array) != static_cast<int>(kCdbThreatLevels)) return false;
    size_t i = 0;
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, array) {
        if (cJSON_IsNumber(element)) counts[i] = HeldToUint32(element->valuedouble);
        ++i;
    }
    return true;
}

bool CdbQuery::GetLocation(const cJSON* object, const char* key, CdbLocation& location) {
    const cJSON* member = Member(object, key);
    if (IsNull(member)) return false;
    GetString(member, "location", location.location);
    return GetCounts(member, "threat_level_stats", location.counts);
}

CdbInfoType CdbQuery::GetInfoType(const char* section) {
    if (!section) return CdbNoType;
    for (const SectionKind& entry : kSectionKinds) {
        if (StrICmp(section, entry.section) == 0) return entry.kind;
    }
    return CdbNoType;
}

const char* CdbQuery::CdbSectionName(int32_t section) {
    if (section < 0 ||
        section >= static_cast<int32_t>(sizeof(kSectionNames) / sizeof(*kSectionNames))) {
        return "";
    }
    return kSectionNames[section];
}

bool CdbQuery::ParseUrlInfo(const cJSON* node, CdbUrlInfo& info) {
    if (!cJSON_IsObject(node)) return false;
    ReadTexts(node, kUrlTexts, info);
    info.popularity = Low8(node, "popularity");
    info.reputation = Low8(node, "reputation");
    info.num_pics = HeldToUint32(node, "num_pics");
    info.num_js = HeldToUint32(node, "num_js");
    info.num_files = HeldToUint32(node, "num_files");
    info.num_exe = HeldToUint32(node, "num_exe");
    ReadIps(GetArray(node, "ips"), info.ips);
    ReadCategories(GetArray(node, "categories"), info.categories);
    // The error text of a WHOIS record is the WHOIS lookup's; the CDB record never carries one.
    const cJSON* whois = GetObject(node, "whois");
    if (!whois) return true;
    for (const WhoisMember& member : kWhoisMembers) {
        GetString(whois, member.name, info.whois.*member.field);
    }
    info.whois.valid = true;
    return true;
}

bool CdbQuery::ParseIpInfo(const cJSON* node, CdbIpInfo& info) {
    if (!cJSON_IsObject(node)) return false;
    if (const char* ip = GetString(node, "ip")) SafeStrCopy(info.ip, ip, sizeof(info.ip));
    info.threat_mask = GetUint32(node, "threat_mask");
    info.reputation = Low8(node, "reputation");
    ReadTexts(node, kGeoTexts, info.geo);
    const char* asn = GetString(node, "geo_asn");
    if (asn && *asn) info.geo.asn = static_cast<uint32_t>(LeadingNumber(asn, 10, UINT32_MAX));
    info.rep.threat_count = GetInt(node, "threat_count");
    info.rep.ip_status = GetBool(node, "is_threat") ? 1 : 0;
    info.rep.domain_age = GetInt(node, "domain_age");
    if (const cJSON* release = GetObject(node, "term_release")) {
        info.rep.first_release_date = GetInt(release, "first_release");
        info.rep.last_release_date = GetInt(release, "last_release");
        info.rep.current_release_date = GetInt(release, "current_release");
    }
    ReadCategories(GetArray(node, "categories"), info.categories);
    return true;
}

bool CdbQuery::ParseAppInfo(const cJSON* node, CdbAppInfo& info) {
    if (!cJSON_IsObject(node)) return false;
    ReadTexts(node, kAppTexts, info);
    info.reputation = Low8(node, "reputation");
    const cJSON* element = nullptr;
    cJSON_ArrayForEach(element, GetArray(node, "permissions")) {
        if (cJSON_IsString(element) && element->valuestring) {
            info.permissions.push_back(element->valuestring);
        }
    }
    ReadIps(GetArray(node, "ips"), info.ips);
    return true;
}

bool CdbQuery::ParseFileInfo(const cJSON* node, CdbFileInfo& info) {
    if (!cJSON_IsObject(node)) return false;
    ReadTexts(node, kFileTexts, info);
    info.reputation = Low8(node, "reputation");
    // The service writes the size as decimal text; a number there is not read.
    if (const char* size = GetString(node, "file_size")) {
        info.file_size = LeadingNumber(size, 10, UINT64_MAX);
    }
    info.quelo_file_size = HeldToUint64(GetDouble(node, "quelo_file_size"));
    info.quelo_detection_date = GetInt(node, "quelo_detection_date");
    info.quelo_last_seen_date = GetInt(node, "quelo_last_seen_date");
    info.quelo_pc_count = GetInt(node, "quelo_pc_count");
    if (const char* crc = GetString(node, "crc32")) {
        info.crc32 = static_cast<uint32_t>(LeadingNumber(crc, 16, UINT32_MAX));
    }
    info.is_external = GetBool(node, "is_external");
    ReadIps(GetArray(node, "ips"), info.ips);
    return true;
}

std::shared_ptr<CdbInfo> CdbQuery::ParseInfo(CdbInfoType kind, const cJSON* node) {
    switch (kind) {
        case CdbUrlType:
            return ParseNew<CdbUrlInfo>(node, &ParseUrlInfo);
        case CdbIpType:
            return ParseNew<CdbIpInfo>(node, &ParseIpInfo);
        case CdbFileType:
            return ParseNew<CdbFileInfo>(node, &ParseFileInfo);
        case CdbAppType:
            return ParseNew<CdbAppInfo>(node, &ParseAppInfo);
        case CdbNoType:
            break;
    }
    return nullptr;
}

}  // namespace Orvex
