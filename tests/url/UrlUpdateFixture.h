// Shared pieces of the URL database update tests: the fake service's "geturlfile" answers (set
// by the test, each request's "localdbs" recorded, a gate that holds the reply back), URL
// databases and their xdelta3 patches made from generated rows, a snapshot of a directory to
// compare before and after, and the library started with the database directory of one test.
#ifndef ORVEX_TESTS_URL_URLUPDATEFIXTURE_H
#define ORVEX_TESTS_URL_URLUPDATEFIXTURE_H

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/StringUtil.h"
#include "engine/TaskManager.h"
#include "orvex/Frame.h"
#include "orvex/UrlLookup.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "url/UrlCache.h"
#include "url/UrlDbManager.h"

extern char** environ;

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
            cJSON* item = cJSON_CreateObject();
            cJSON_AddNumberToObject(item, "order", file.order);
            cJSON_AddStringToObject(item, "name", file.name.c_str());
            cJSON_AddStringToObject(item, "md5", file.md5.c_str());
            cJSON_AddStringToObject(item, "location", file.location.c_str());
            cJSON_AddItemToArray(files, item);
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
class UrlUpdateService {
  public:
    explicit UrlUpdateService(FakeCloudService& service) : m_service(service) {
        service.On("1.0/localdb", "geturlfile",
                   [this](const FakeCloudService::Request& request) { return Answer(request); });
    }
    ~UrlUpdateService() { Open(); }

    void Set(const UpdateAnswer& answer) { SetReply(GetUrlFileReply(answer)); }
    // Any other reply: a status error, a reply without "geturlfile".
    void SetReply(FakeCloudService::Reply reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reply = std::move(reply);
    }
    std::vector<std::string> LocalDbs() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_localdbs;
    }
    size_t Count() const { return LocalDbs().size(); }
    bool WaitForCount(size_t count, int timeoutMs = kWaitMs) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_localdbs.size() >= count; });
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = false;
        }
        m_changed.notify_all();
    }

  private:
    FakeCloudService::Reply Answer(const FakeCloudService::Request& request) {
        std::string localdb;
        const cJSON* localdbs = request.Member("localdbs");
        const cJSON* first = localdbs ? cJSON_GetArrayItem(localdbs, 0) : nullptr;
        if (first && cJSON_IsString(first)) localdb = first->valuestring;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_localdbs.push_back(localdb);
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !m_closed; });
        return m_reply;
    }

    FakeCloudService& m_service;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    FakeCloudService::Reply m_reply = GetUrlFileReply(UpdateAnswer());
    std::vector<std::string> m_localdbs;
    bool m_closed = false;
};

// Runs a program with an argument vector and waits; true when it exited with status 0.
inline bool RunProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
        std::string id = std::to_string(m_count++);
        std::string oldPath = m_work.Write("old" + id, oldBytes);
        std::string newPath = m_work.Write("new" + id, newBytes);
        std::string patchPath = m_work.File("patch" + id);
        EXPECT_TRUE(RunProgram({"xdelta3", "-e", "-s", oldPath, newPath, patchPath}));
        return ReadFile(patchPath);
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

// Every file of a directory with its content, to compare before and after.
using DirectorySnapshot = std::map<std::string, std::string>;
inline DirectorySnapshot Snapshot(const std::string& directory) {
    DirectorySnapshot files;
    for (const std::string& name : DirectoryEntries(directory))
        files[name] = ReadFile(directory + "/" + name);
    return files;
}
inline std::vector<std::string> Names(const DirectorySnapshot& snapshot) {
    std::vector<std::string> names;
    for (const auto& entry : snapshot) names.push_back(entry.first);
    return names;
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
