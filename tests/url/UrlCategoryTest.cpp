// GetUrlCategory and GetUrlCategories: the category list fetched once from the service (in every
// mode, also on the host's event loop while every pooled connection is busy, where the question
// is answered before the list arrives), the reading of its elements, failed fetches that are
// tried again after the back-off, a silent service, and the list of a URL database.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/UrlDbFixture.h"
#include "tests/url/UrlLookupFixture.h"
#include "url/UrlCache.h"

namespace OrvexTest {
namespace {

using Orvex::GetUrlCategories;
using Orvex::GetUrlCategory;
using Orvex::UrlCategory;

std::string CatsOf(const std::vector<std::string>& elements) {
    std::string text = "[";
    for (size_t i = 0; i < elements.size(); ++i) text += (i ? "," : "") + elements[i];
    return text + "]";
}

// Categories 0 to last, each named "c<id>" in group "g<id>".
std::string Numbered(int last, std::vector<int> extra = {}) {
    std::vector<std::string> elements;
    for (int id = 0; id <= last; ++id) extra.insert(extra.begin() + id, id);
    for (int id : extra) {
        elements.push_back(
            FakeUrlService::Category(id, "c" + std::to_string(id), "g" + std::to_string(id)));
    }
    return CatsOf(elements);
}

bool ListLoaded() {
    return Orvex::CatList::Instance().IsLoaded();
}
bool Fetching() {
    return Orvex::CatList::Instance().IsFetching();
}

// Sets the back-off after a failed fetch for one test.
class RetryDelay {
  public:
    explicit RetryDelay(std::chrono::milliseconds delay) { Orvex::CatList::SetRetryDelay(delay); }
    ~RetryDelay() { Orvex::CatList::SetRetryDelay(Orvex::CatList::kDefaultRetryDelay); }
    RetryDelay(const RetryDelay&) = delete;
    RetryDelay& operator=(const RetryDelay&) = delete;
};

class UrlCategoryTest : public UrlServiceTest {
  protected:
    // The first question starts the fetch. On the host's loop it answers at once from the table
    // it has, none yet, and the list arrives as the loop runs; elsewhere the call fetches it.
    static void FirstQuestion(UrlModeRun& run, uint8_t id = 0) {
        UrlCategory category;
        if (run.mode() != UrlMode::Event) {
            GetUrlCategory(id, category);
            return;
        }
        EXPECT_FALSE(GetUrlCategory(id, category)) << "answered before the list arrived";
        EXPECT_TRUE(RunLoopUntil(run.poll(), [] { return !Fetching(); }));
    }
};

TEST_P(UrlCategoryTest, FetchedOnceThenAnsweredFromTheTable) {
    m_urls.AnswerCategories(CatsOf({FakeUrlService::Category(7, "News", "Information"),
                                    FakeUrlService::Category(0, "Uncategorized", "None")}));
    UrlModeRun run(GetParam(), Config());
    FirstQuestion(run, 7);
    UrlCategory category;
    ASSERT_TRUE(GetUrlCategory(7, category));
    EXPECT_EQ(category.id, 7);
    EXPECT_EQ(category.name, "News");
    EXPECT_EQ(category.group, "Information");
    ASSERT_TRUE(GetUrlCategory(0, category));
    EXPECT_EQ(category.name, "Uncategorized");
    UrlCategory untouched;
    untouched.name = "kept";
    EXPECT_FALSE(GetUrlCategory(200, untouched));
    EXPECT_EQ(untouched.name, "kept");
    run.Stop();

    auto requests = RequestsOf("getcatlist");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "1.0/url");
    EXPECT_EQ(requests[0].body,
              "{\"queries\":[\"getcatlist\"],\"oemid\":\"oem-secret\",\"deviceid\":\"device-"
              "secret\",\"uid\":\"uid-secret\"}");
}

// A failed fetch is not tried again by the questions that follow it, only by the first one once
// the back-off has passed.
TEST_P(UrlCategoryTest, AFailedFetchIsTriedAgainOnlyAfterTheBackOff) {
    struct Case {
        const char* name;
        std::string cats;
        int status;
        bool refused;
    };
    const Case cases[] = {
        {"cats is an object", "{\"catid\":1}", 200, false},
        {"status 500", Numbered(3), 500, false},
        {"refused connection", Numbered(3), 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Orvex::CatList::Instance().ClearCatList();
        RetryDelay hold(std::chrono::minutes(10));
        size_t before = RequestsOf("getcatlist").size();
        m_urls.AnswerCategories(c.cats);
        m_urls.SetStatus(c.status);
        Orvex::ConfigData data = Config();
        if (c.refused) {
            data.OrvexServer = "127.0.0.1";
            data.OrvexPort = ClosedPort();
        }
        UrlModeRun run(GetParam(), data);
        UrlCategory category;
        FirstQuestion(run, 1);
        EXPECT_FALSE(GetUrlCategory(1, category));
        EXPECT_FALSE(ListLoaded());
        EXPECT_FALSE(GetUrlCategory(1, category));
        EXPECT_FALSE(Fetching()) << "the back-off holds";
        EXPECT_EQ(RequestsOf("getcatlist").size() - before, c.refused ? 0u : 1u);

        Orvex::CatList::SetRetryDelay(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        FirstQuestion(run, 1);
        EXPECT_FALSE(ListLoaded());
        run.Stop();
        EXPECT_EQ(RequestsOf("getcatlist").size() - before, c.refused ? 0u : 2u);
    }
    m_urls.SetStatus(200);
}

TEST_P(UrlCategoryTest, GetUrlCategoriesStopsAtTheFirstGap) {
    m_urls.AnswerCategories(Numbered(82, {90}));
    UrlModeRun run(GetParam(), Config());
    FirstQuestion(run);
    std::vector<UrlCategory> categories;
    ASSERT_TRUE(GetUrlCategories(categories));
    ASSERT_EQ(categories.size(), 83u);
    for (size_t id = 0; id < categories.size(); ++id) {
        EXPECT_EQ(categories[id].id, id);
        EXPECT_EQ(categories[id].name, "c" + std::to_string(id));
        EXPECT_EQ(categories[id].group, "g" + std::to_string(id));
    }
    // Appended, not replaced.
    ASSERT_TRUE(GetUrlCategories(categories));
    EXPECT_EQ(categories.size(), 166u);
    EXPECT_EQ(categories[83].id, 0);
    run.Stop();
    EXPECT_EQ(RequestsOf("getcatlist").size(), 1u);
}

TEST_P(UrlCategoryTest, AllOneHundredAndTwentyEightAndMoreIds) {
    m_urls.AnswerCategories(Numbered(255));
    UrlModeRun run(GetParam(), Config());
    FirstQuestion(run);
    std::vector<UrlCategory> categories;
    ASSERT_TRUE(GetUrlCategories(categories));
    EXPECT_EQ(categories.size(), 256u);
}

// A host that asks for a category from a lookup's callback, on the thread that runs its loop.
std::atomic<int> g_callbackCategoryId{-1};
void AskCategoryInCallback(Orvex::UrlInfoRequest* records, unsigned count) {
    UrlCategory category;
    if (GetUrlCategory(7, category)) g_callbackCategoryId = category.id;
    RecordCallback(records, count);
}

TEST_P(UrlCategoryTest, FetchedOnTheEventLoopThreadWhileThePoolIsBusy) {
    if (GetParam() != UrlMode::Event) GTEST_SKIP() << "event mode only";
    m_urls.AnswerCategories(CatsOf({FakeUrlService::Category(7, "News", "Information")}));
    m_urls.AnswerInfo("example.com/a", FakeUrlService::Info({{7, 90}}, 50));
    m_urls.AnswerInfo("example.com/b", FakeUrlService::Info({{7, 90}}, 50));
    UrlModeRun run(GetParam(), Config());
    // Three lookups hold both pooled connections and the queue; none has an answer yet, since
    // the loop has not run.
    std::vector<std::vector<Orvex::UrlInfoRequest>> batches;
    for (int i = 0; i < 3; ++i)
        batches.push_back(Records<Orvex::UrlInfoRequest>({"example.com/a"}));
    for (auto& batch : batches) {
        ASSERT_TRUE(Orvex::LookupUrlInfo(batch.data(), 1, &RecordCallback<Orvex::UrlInfoRequest>));
    }
    ASSERT_EQ(Orvex::TaskManager::Instance().QueueLength(), 1u);
    ASSERT_EQ(Orvex::TaskManager::Instance().GetProtocol(), nullptr);
    // On a connection of its own: it waits for none of the lookups.
    FirstQuestion(run, 7);
    UrlCategory category;
    ASSERT_TRUE(GetUrlCategory(7, category));
    EXPECT_EQ(category.name, "News");
    for (auto& batch : batches) ASSERT_TRUE(run.WaitForCallback(batch.data()));

    // And from inside a callback on the loop's thread, with a list to fetch again: the callback
    // is answered from the table as it is, and the list arrives after it.
    Orvex::CatList::Instance().ClearCatList();
    g_callbackCategoryId = -1;
    auto records = Records<Orvex::UrlInfoRequest>({"example.com/b"});
    ASSERT_TRUE(Orvex::LookupUrlInfo(records.data(), 1, &AskCategoryInCallback));
    ASSERT_TRUE(run.WaitForCallback(records.data()));
    EXPECT_EQ(g_callbackCategoryId, -1);
    EXPECT_EQ(records[0].status, Orvex::StatusCloud);
    ASSERT_TRUE(RunLoopUntil(run.poll(), [] { return ListLoaded(); }));
    ASSERT_TRUE(GetUrlCategory(7, category));
    run.Stop();
    EXPECT_EQ(RequestsOf("getcatlist").size(), 2u);
}

// A service that takes the request and never answers. Two callers at once share one fetch: on
// the host's loop neither waits and the loop goes on ticking while the fetch waits for its
// deadline; on other threads the second waits for the first's fetch, not for one of its own.
// The failed fetch is then not repeated by the next questions.
TEST_P(UrlCategoryTest, ASilentServiceHoldsNeitherCallerNorTheLoopThreaded) {
    m_service.On("1.0/url", "getcatlist", [](const FakeCloudService::Request&) {
        FakeCloudService::Reply reply(Numbered(3));
        reply.fault = FakeCloudService::Fault::DeclaredLengthThenSilence;
        return reply;
    });
    Orvex::ConfigData data = Config();
    data.RcvTimeout = 1;
    UrlModeRun run(GetParam(), data);
    std::atomic<int> answered{0};
    auto ask = [&answered] {
        UrlCategory category;
        if (!GetUrlCategory(1, category)) ++answered;
    };
    if (GetParam() == UrlMode::Event) {
        // The loop's ticks, and their longest gap, while the fetch waits for its deadline.
        struct Beat {
            std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
            std::chrono::steady_clock::duration longest{};
        } beat;
        auto tick = [](void* arg, int) {
            Beat& b = *static_cast<Beat*>(arg);
            const auto now = std::chrono::steady_clock::now();
            b.longest = std::max(b.longest, now - b.last);
            b.last = now;
        };
        const int timer = run.poll().CreateTimer(5, tick, &beat, true);
        const auto start = std::chrono::steady_clock::now();
        std::thread other(ask);
        ask();
        other.join();
        EXPECT_EQ(2, answered.load()) << "both answered at once, from the empty table";
        EXPECT_TRUE(Fetching());
        ASSERT_TRUE(RunLoopUntil(run.poll(), [] { return !Fetching(); }));
        const auto took = std::chrono::steady_clock::now() - start;
        run.poll().DestroyTimer(timer);
        EXPECT_LT(beat.longest * 4, took)
            << "longest gap "
            << std::chrono::duration_cast<std::chrono::milliseconds>(beat.longest).count()
            << " ms while the fetch took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    } else {
        std::thread first(ask);
        ASSERT_TRUE(m_service.WaitForRequests(1, kWaitMs));
        std::thread second(ask);
        first.join();
        second.join();
        EXPECT_EQ(2, answered.load());
    }
    EXPECT_EQ(1u, RequestsOf("getcatlist").size()) << "one fetch for both callers";
    ask();
    EXPECT_FALSE(Fetching()) << "the back-off holds";
    EXPECT_EQ(1u, RequestsOf("getcatlist").size());
    EXPECT_FALSE(ListLoaded());
}

TEST_P(UrlCategoryTest, OffAnswersNothing) {
    m_urls.AnswerCategories(Numbered(3));
    Orvex::ConfigData data = Config();
    data.EnableUrl = 0;
    UrlModeRun run(GetParam(), data);
    UrlCategory category;
    std::vector<UrlCategory> categories;
    EXPECT_FALSE(GetUrlCategory(1, category));
    EXPECT_FALSE(GetUrlCategories(categories));
    EXPECT_TRUE(categories.empty());
    run.Stop();
    EXPECT_EQ(m_service.RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, UrlCategoryTest,
                         ::testing::Values(UrlMode::Sync, UrlMode::Threaded, UrlMode::Event),
                         UrlModeParamName);

// The reading of the list's elements, without the exchange.
class CatListTableTest : public UrlServiceTest {};

TEST_F(CatListTableTest, ElementsOfTheServiceList) {
    m_urls.AnswerCategories(CatsOf({
        FakeUrlService::Category(1, "First", "A"),
        "{\"catid\":2,\"catname\":\"No group\"}",
        "{\"catid\":3,\"catgroup\":\"No name\"}",
        "{\"catid\":4,\"catname\":5,\"catgroup\":\"Name not text\"}",
        FakeUrlService::Category(1, "Second of id 1", "B"),
        FakeUrlService::Category(300, "Beyond 8 bits", "C"),
    }));
    UrlModeRun run(UrlMode::Sync, Config());
    struct Case {
        int id;
        bool found;
        const char* name;
    };
    const Case cases[] = {{1, true, "First"},
                          {2, false, ""},
                          {3, false, ""},
                          {4, false, ""},
                          {44, true, "Beyond 8 bits"}};
    for (const Case& c : cases) {
        UrlCategory category;
        EXPECT_EQ(GetUrlCategory(static_cast<uint8_t>(c.id), category), c.found) << c.id;
        if (c.found) {
            EXPECT_EQ(category.name, c.name) << c.id;
        }
    }
}

TEST_F(CatListTableTest, DatabaseListReplacesTheServiceList) {
    m_urls.AnswerCategories(CatsOf({FakeUrlService::Category(1, "Service name", "A"),
                                    FakeUrlService::Category(7, "Service only", "A")}));
    TempDir dir;
    UrlDbRow row;
    row.text = "example.com/db";
    row.cats = {{4, 90}};
    ASSERT_TRUE(WriteUrlDb(dir.File("url_1.1"), {row}));
    UrlModeRun run(UrlMode::Sync, Config());
    UrlCategory category;
    ASSERT_TRUE(GetUrlCategory(1, category));
    EXPECT_EQ(category.name, "Service name");
    ASSERT_TRUE(Orvex::UrlCache::Instance().LoadDatabase(dir.File("url_1.1")));
    ASSERT_TRUE(GetUrlCategory(1, category));
    EXPECT_EQ(category.name, "News");
    EXPECT_FALSE(GetUrlCategory(7, category));
    ASSERT_TRUE(GetUrlCategory(0, category));
    EXPECT_EQ(category.name, "Uncategorized");
    run.Stop();
    EXPECT_EQ(RequestsOf("getcatlist").size(), 1u);
}

}  // namespace
}  // namespace OrvexTest
