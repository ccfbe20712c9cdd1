// The shape the URL lookups over a host's record array share: the array, its count and the host's
// callback, the embedded query, and the exchange that ends in exactly one callback on every path
// (local answers, the reply, a failure). Each lookup supplies its local step and its reading of
// the results. A task is used by one thread at a time; it never outlives its callback's records.
#ifndef ORVEX_URL_URLBATCHTASK_H
#define ORVEX_URL_URLBATCHTASK_H

#include <cstring>
#include <vector>

#include "core/Configuration.h"
#include "engine/Query.h"
#include "engine/ReplyStep.h"
#include "net/OrvexProtocol.h"
#include "orvex/Log.h"
#include "url/UrlTask.h"

namespace Orvex {

template <typename Record, typename QueryType>
class UrlBatchTask : public UrlTask {
  public:
    using Callback = void (*)(Record* records, unsigned count);

    // name is the class name used in the trace lines; it must outlive the task.
    UrlBatchTask(const char* name, Record* records, unsigned count, Callback callback)
        : m_records(records), m_count(count), m_callback(callback), m_name(name) {}

    void SetProtocol(OrvexProtocol* protocol) override { m_query.SetProtocol(protocol); }

    bool DoNetwork() override {
        if (!m_query.HasQuery()) return false;
        CountNetworkQuery();
        return m_query.Start(this);
    }

    bool OnWrite() override {
        Log(5, "%s: OnWrite", m_name);
        return SendRequest(*this, m_query);
    }

    bool OnRead() override {
        Log(5, "%s: OnRead", m_name);
        return ReadReply(*this, m_query, m_records == nullptr, [this](bool replied) {
            if (replied) {
                ReadResults();
            } else {
                FailRecords(true);
            }
            Finish(true);
        });
    }

    void OnError() override {
        Log(5, "%s: OnError!", m_name);
        m_query.Cancel();
        FailRecords(false);
        Finish(false);
        SetDone(true);
    }

  protected:
    // Fills the open records from the reply's results.
    virtual void ReadResults() = 0;
    // Whether a record with this status is reported as failed (7) when the exchange fails; by
    // default only the records still open. afterReply: the reply was unreadable or rejected, as
    // opposed to a connection or send failure.
    virtual bool FailsOnError(int32_t status, bool /*afterReply*/) const {
        return status == StatusPending;
    }
    // Counts the records in the lookup statistics, when the lookup does; answered: the task
    // finished locally or with a reply (not on a connection failure).
    virtual void CountRecords() {}
    virtual void CountNetworkQuery() {}

    // The local step of the category and reputation lookups: answer(record) settles what local
    // data knows and returns true for a record left for the service, which is asked only while
    // "CloudLookups" is on (status 5 otherwise). Builds the request for those records, or
    // finishes the task when none is left. Returns the local step's result.
    template <typename Answer>
    bool AnswerLocally(Answer answer) {
        if (!m_records || m_count == 0) return false;
        const bool cloud = Configuration::Instance().CloudEnabled();
        // The open records, in array order, only to build the request.
        std::vector<const Record*> open;
        for (unsigned i = 0; i < m_count; ++i) {
            Record& record = m_records[i];
            if (!answer(record)) continue;
            if (!cloud) {
                record.status = StatusNoResult;
                continue;
            }
            if (open.empty()) open.reserve(m_count);
            open.push_back(&record);
        }
        if (!open.empty()) return m_query.Prepare(open);
        FinishLocally();
        return true;
    }

    // The first record still open whose url is the text, byte for byte; null when none is.
    Record* FindOpen(const char* url) {
        for (unsigned i = 0; i < m_count; ++i) {
            Record& record = m_records[i];
            if (record.status == StatusPending && strcmp(record.url, url) == 0) return &record;
        }
        return nullptr;
    }

    // Reports to the host once and forgets its array.
    void Finish(bool answered) {
        if (m_records && answered) CountRecords();
        Callback callback = m_callback;
        Record* records = m_records;
        unsigned count = m_count;
        m_callback = nullptr;
        m_records = nullptr;
        m_count = 0;
        if (callback && records) callback(records, count);
    }

    // The local step answered every record: report and finish.
    void FinishLocally() {
        Finish(true);
        SetDone(true);
    }

    Record* m_records;
    QueryType m_query;
    unsigned m_count;
    Callback m_callback;

  private:
    void FailRecords(bool afterReply) {
        if (!m_records) return;
        for (unsigned i = 0; i < m_count; ++i) {
            if (FailsOnError(m_records[i].status, afterReply)) m_records[i].status = StatusFailed;
        }
    }

    const char* m_name;
};

}  // namespace Orvex

#endif
