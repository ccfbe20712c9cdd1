// Shared pieces of the database update query tests ("geturlfile", "getipfile"): one query task
// run to its end on the test's thread with what its callback received, and the items of an
// answer as comparable values.
#ifndef ORVEX_TESTS_ENGINE_UPDATEQUERYFIXTURE_H
#define ORVEX_TESTS_ENGINE_UPDATEQUERYFIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/DbUpdate.h"
#include "engine/TaskManager.h"

namespace OrvexTest {

// Runs one TaskType (an UpdateQueryTask, made with extra after the update and the callback)
// asking at this version, synchronously; what its callback received, which must come exactly
// once.
template <typename TaskType, typename... Extra>
Orvex::DbUpdate RunUpdateQuery(int32_t major, int32_t minor, int32_t update,
                               const Extra&... extra) {
    struct Received {
        static void Callback(Orvex::DbUpdate* update) {
            ++Calls();
            Last() = update ? *update : Orvex::DbUpdate();
            delete update;
        }
        static int& Calls() {
            static int calls = 0;
            return calls;
        }
        static Orvex::DbUpdate& Last() {
            static Orvex::DbUpdate last;
            return last;
        }
    };
    Orvex::DbUpdate* asked = new Orvex::DbUpdate();
    asked->major = major;
    asked->minor = minor;
    asked->update = update;
    int before = Received::Calls();
    Received::Last() = Orvex::DbUpdate();
    {
        TaskType task(asked, &Received::Callback, extra...);
        Orvex::TaskManager::Instance().Execute(&task);
    }
    EXPECT_EQ(before + 1, Received::Calls()) << "the callback comes exactly once";
    return Received::Last();
}

// The fields of an UpdateData that an answer fills.
struct UpdateItem {
    std::string name;
    std::string md5;
    std::string location;
    int32_t order;
    int32_t localdb;
    std::string newMd5;

    bool operator==(const UpdateItem& other) const {
        return std::tie(name, md5, location, order, localdb, newMd5) ==
               std::tie(other.name, other.md5, other.location, other.order, other.localdb,
                        other.newMd5);
    }
};

inline std::ostream& operator<<(std::ostream& out, const UpdateItem& item) {
    return out << "{" << item.name << ", " << item.md5 << ", " << item.location << ", "
               << item.order << ", " << item.localdb << ", " << item.newMd5 << "}";
}

// The items of a list, each checked to be neither downloaded, applied nor failed.
inline std::vector<UpdateItem> ItemsOf(const std::vector<Orvex::UpdateData>& list) {
    std::vector<UpdateItem> items;
    for (const Orvex::UpdateData& data : list) {
        EXPECT_FALSE(data.downloaded || data.applied || data.failed);
        items.push_back(
            {data.name, data.md5, data.location, data.order, data.localdb, data.new_md5});
    }
    return items;
}

}  // namespace OrvexTest

#endif
