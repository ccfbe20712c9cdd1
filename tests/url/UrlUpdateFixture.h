// Shared pieces of the URL database update tests: the fake service's "geturlfile" answers (set
// by the test, each request's "localdbs" recorded, a gate that holds the reply back), URL
// databases and their xdelta3 patches made from generated rows, and what the library answers
// from its local data.
#ifndef ORVEX_TESTS_URL_URLUPDATEFIXTURE_H
#define ORVEX_TESTS_URL_URLUPDATEFIXTURE_H

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/StringUtil.h"
#include "engine/TaskManager.h"
#include "orvex/Frame.h"
#include "orvex/UrlLookup.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/FakeLocalDbService.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateCycleFixture.h"
#include "tests/support/UrlDbFixture.h"
#include "url/UrlCache.h"
#include "url/UrlDbManager.h"

namespace OrvexTest {

// One database file or RTU file of a "geturlfile" answer.
struct UpdateFile {
    std::string name;      // files only
    std::string md5;       // "md5" of a file, "contentchecksum" of an RTU
    std::string location;  // "location" of a file, "contentlocation" of an RTU
    int order = 0;
};

struct UpdateAnswer {
    std::vector<UpdateFile> files;
    std::string newMd5;  // empty: no "new_md5" member
    std::vector<UpdateFile> rtus;
};

// {"status":200,"results":[{"queries":{"geturlfile":{...}}}]}
inline cJSON* GetUrlFileReply(const UpdateAnswer& answer) {
    cJSON* body = cJSON_CreateObject();
    if (!answer.files.empty()) {
        cJSON* files = cJSON_AddArrayToObject(body, "files");
        for (const UpdateFile& file : answer.files) {
            cJSON_AddItemToArray(files, FakeLocalDbService::FileItem(file.order, file.name,
                                                                     file.md5, file.location));
        }
    }
    if (!answer.newMd5.empty()) cJSON_AddStringToObject(body, "new_md5", answer.newMd5.c_str());
    if (!answer.rtus.empty()) {
        cJSON* rtus = cJSON_AddArrayToObject(body, "url_updates");
        for (const UpdateFile& rtu : answer.rtus) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddNumberToObject(item, "order", rtu.order);
            cJSON_AddStringToObject(item, "contentlocation", rtu.location.c_str());
            cJSON_AddStringToObject(item, "contentchecksum", rtu.md5.c_str());
            cJSON_AddItemToArray(rtus, item);
        }
    }
    cJSON* queries = cJSON_CreateObject();
    cJSON_AddItemToObject(queries, "geturlfile", body);
    cJSON* result = cJSON_CreateObject();
    cJSON_AddItemToObject(result, "queries", queries);
    cJSON* results = cJSON_CreateArray();
    cJSON_AddItemToArray(results, result);
    return FakeCloudService::StatusReply(200, results);
}

// The "geturlfile" side of the fake service: answers with what the test set last and records
// the "localdbs" entry of every request. While closed, the gate holds every reply back.
class UrlUpdateService : public FakeLocalDbService {
  public:
    explicit UrlUpdateService(FakeCloudService& service)
        : FakeLocalDbService(service, "geturlfile", GetUrlFileReply(UpdateAnswer())) {}

    void Set(const UpdateAnswer& answer) { SetReply(GetUrlFileReply(answer)); }
    // The first "localdbs" entry of every request.
    std::vector<std::string> LocalDbs() const {
        std::vector<std::string> first;
        for (const std::vector<std::string>& localdbs : Requests())
            first.push_back(localdbs.empty() ? "" : localdbs[0]);
        return first;
    }
};

// The bytes of a URL database holding the rows, and a patch between two of them.
class DatabaseMaker {
  public:
    std::string Database(const std::vector<UrlDbRow>& rows) {
        std::string path = m_work.File("db" + std::to_string(m_count++));
        EXPECT_TRUE(WriteUrlDb(path, rows));
        return ReadFile(path);
    }
    // What `xdelta3 -e -s old new patch` writes.
    std::string Patch(const std::string& oldBytes, const std::string& newBytes) {
        return MakePatch(oldBytes, newBytes);
    }
    std::string Rtu(const std::vector<RtuRow>& rows) {
        std::string path = m_work.File("rtu" + std::to_string(m_count++));
        EXPECT_TRUE(WriteRtu(path, rows));
        return ReadFile(path);
    }

  private:
    TempDir m_work;
    int m_count = 0;
};

inline UrlDbRow DbRow(const std::string& text, int category) {
    UrlDbRow row;
    row.text = text;
    row.cats = {{category, 90}};
    return row;
}

inline RtuRow RtuOf(const std::string& text, int category) {
    RtuRow row;
    row.text = text;
    row.cats = {{category, 80}};
    return row;
}

// The status and first category of a synchronous category lookup of the URL; with cloud
// lookups off only the local data answer (3 RTU data, 4 database, 5 neither).
inline std::pair<int, int> LocalAnswer(const char* url) {
    Orvex::UrlInfoRequest request;
    Orvex::SafeStrCopy(request.url, url, sizeof(request.url));
    EXPECT_TRUE(Orvex::LookupUrlInfo(&request, 1, nullptr)) << url;
    return {request.status, request.info.cats[0].catid};
}

struct DatabaseState {
    std::string file;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t rtu = 0;
    bool loaded = false;
};
inline DatabaseState InUse() {
    DatabaseState state;
    Orvex::UrlCache& cache = Orvex::UrlCache::Instance();
    state.loaded = cache.GetVersion(state.major, state.minor, state.rtu);
    cache.GetFileName(state.file);
    return state;
}

}  // namespace OrvexTest

#endif
