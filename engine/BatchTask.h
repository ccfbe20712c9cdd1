// The shape every lookup over a host's record array shares: the array, its count and the host's
// callback, the embedded query, and the exchange that ends in exactly one callback on every path
// (local answers, the reply, a failure). A family supplies its local step, its request (the
// query's Prepare) and its reading of the results. Base is Task or a family's own task base. A
// lookup of one record (a count of 1) may take a callback of that record alone as CallbackType.
// A task is used by one thread at a time; it never touches the records after its callback.
#ifndef ORVEX_ENGINE_BATCHTASK_H
#define ORVEX_ENGINE_BATCHTASK_H

#include <cstdint>
#include <utility>
#include <vector>

#include "core/Configuration.h"
#include "engine/Query.h"
#include "engine/RecordIndex.h"
#include "engine/ReplyStep.h"
#include "engine/Task.h"
#include "net/OrvexProtocol.h"
#include "orvex/Log.h"

namespace Orvex {

template <typename Record, typename QueryType, typename Base = Task,
          typename CallbackType = void (*)(Record* records, uint32_t count)>
class BatchTask : public Base {
  public:
    using Callback = CallbackType;

    // name is the class name used in the trace lines; it must outlive the task. queryArgs go to
    // the query's constructor (a query whose name the task is given).
    template <typename... QueryArgs>
    BatchTask(const char* name, Record* records, uint32_t count, Callback callback,
              QueryArgs&&... queryArgs)
        : m_records(records),
          m_query(std::forward<QueryArgs>(queryArgs)...),
          m_count(count),
          m_callback(callback),
          m_name(name) {}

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
        return ReadReply(
            *this, m_query, [this] { return m_records == nullptr; },
            [this](bool replied) {
                if (replied) {
                    ReadResults();
                } else {
                    // A timed-out or broken exchange is a connection failure in every mode.
                    FailRecords(m_query.Replied());
                    ReplyFailed();
                }
                Finish(true);
            });
    }

    void OnError() override {
        Log(OnErrorLogLevel(), "%s: OnError!", m_name);
        m_query.Cancel();
        FailRecords(false);
        Finish(false);
        this->SetDone(true);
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
    // Counts the records in the lookup statistics, when the lookup does; called when the task
    // finished locally or with a reply (not on a connection failure).
    virtual void CountRecords() {}
    virtual void CountNetworkQuery() {}
    // Whether the service is asked only while "CloudLookups" is on; a family that asks it
    // whatever that setting says returns false.
    virtual bool AsksOnlyWithCloudLookups() const { return true; }
    // Called when the reply was unreadable or rejected, once the records have been failed and
    // before the callback: for a family that reports such a failure per record.
    virtual void ReplyFailed() {}
    // The level of the OnError line: a trace line, unless the family reports its failed
    // exchanges as errors.
    virtual int OnErrorLogLevel() const { return 5; }

    // The common local step: answer(record) settles what local data knows and returns true for a
    // record left for the service, which is asked only while "CloudLookups" is on (status 5
    // otherwise) unless AsksOnlyWithCloudLookups says otherwise. Builds the request for those
    // records with the query's Prepare (a vector of the open records, in array order), or
    // finishes the task when none is left. Returns the local step's result.
    template <typename Answer>
    bool AnswerLocally(Answer answer) {
        return AnswerLocally(answer, [this](const std::vector<const Record*>& open) {
            return m_query.Prepare(open);
        });
    }

    // As above, with prepare(open) building the request: for a family whose request carries
    // more than the open records.
    template <typename Answer, typename Prepare>
    bool AnswerLocally(Answer answer, Prepare prepare) {
        if (!m_records || m_count == 0) return false;
        const bool cloud = !AsksOnlyWithCloudLookups() || Configuration::Instance().CloudEnabled();
        std::vector<const Record*> open;
        for (uint32_t i = 0; i < m_count; ++i) {
            Record& record = m_records[i];
            if (!answer(record)) continue;
            if (!cloud) {
                record.status = StatusNoResult;
                continue;
            }
            if (open.empty()) open.reserve(m_count);
            open.push_back(&record);
        }
        if (!open.empty()) return prepare(open);
        FinishLocally();
        return true;
    }

    // Reads the reply's items in order with the query's GetNext(item), which sets or clears
    // every field of item from that one result, so nothing carries over from the item before,
    // and hands each item read to use(item). An item that cannot be read is skipped, not the rest
    // of the reply; one line says how many were.
    template <typename Item, typename Use>
    void ForEachItem(Use use) {
        Item item;
        uint32_t skipped = 0;
        for (NextItem next; (next = m_query.GetNext(item)) != NextItem::End;) {
            if (next == NextItem::Read) {
                use(item);
            } else {
                ++skipped;
            }
        }
        if (skipped != 0) {
            Log(2, "%s: skipped %u unreadable item%s of the reply", m_name, skipped,
                skipped == 1 ? "" : "s");
        }
    }

    // The records of the batch filed under the key keyOf(record, key) gives each; keyOf returns
    // false for a record that no reply item can name. Built once per reply, before its items are
    // read, so that each item finds its records without a scan of the batch.
    template <typename Key, typename KeyOf>
    RecordIndex<Key> IndexRecords(KeyOf keyOf) const {
        return RecordIndex<Key>(
            m_count, [this, &keyOf](uint32_t i, Key& key) { return keyOf(m_records[i], key); });
    }

    // As IndexRecords, over the records still open.
    template <typename Key, typename KeyOf>
    RecordIndex<Key> IndexOpen(KeyOf keyOf) const {
        return IndexRecords<Key>([&keyOf](const Record& record, Key& key) {
            return record.status == StatusPending && keyOf(record, key);
        });
    }

    // The position of the first record still open among those filed under key; kNone when none
    // is. The records it passes are not looked at again for key: a record that leaves the open
    // state while a reply is read never comes back to it.
    template <typename Key>
    uint32_t FirstOpenPosition(RecordIndex<Key>& index, const Key& key) {
        uint32_t* cursor = index.Cursor(key);
        if (!cursor) return RecordIndex<Key>::kNone;
        while (*cursor != RecordIndex<Key>::kNone && m_records[*cursor].status != StatusPending) {
            *cursor = index.Next(*cursor);
        }
        return *cursor;
    }

    // The first record still open among those filed under key; null when none is.
    template <typename Key>
    Record* FirstOpen(RecordIndex<Key>& index, const Key& key) {
        const uint32_t position = FirstOpenPosition(index, key);
        return position == RecordIndex<Key>::kNone ? nullptr : &m_records[position];
    }

    // Hands one answer to every record still open among those filed under key, in array order,
    // so records that ask the same thing all get it; returns how many did.
    template <typename Key, typename Fill>
    uint32_t FillOpen(RecordIndex<Key>& index, const Key& key, Fill fill) {
        uint32_t filled = 0;
        for (uint32_t i = FirstOpenPosition(index, key); i != RecordIndex<Key>::kNone;
             i = index.Next(i)) {
            Record& record = m_records[i];
            if (record.status != StatusPending) continue;
            fill(record);
            ++filled;
        }
        return filled;
    }

    // Hands one answer to every record still open for which matches(record) holds, a scan of
    // the batch: for an answer that stands for the whole batch, not for one reply item of many.
    template <typename Matches, typename Fill>
    uint32_t FillOpen(Matches matches, Fill fill) {
        uint32_t filled = 0;
        for (uint32_t i = 0; i < m_count; ++i) {
            Record& record = m_records[i];
            if (record.status != StatusPending || !matches(record)) continue;
            fill(record);
            ++filled;
        }
        return filled;
    }

    // Reports to the host once and forgets its array.
    void Finish(bool answered) {
        if (m_records && answered) CountRecords();
        Callback callback = m_callback;
        Record* records = m_records;
        uint32_t count = m_count;
        m_callback = nullptr;
        m_records = nullptr;
        m_count = 0;
        if (callback && records) Report(callback, records, count);
    }

    // A CountRecords for families whose records come only from the service or a cache: an
    // answer of the service counts as a cloud answer and with countCloudAnswer (the family's own
    // counter), one from a cache as a cache answer; other statuses count nothing.
    void CountCloudAndCache(void (*countCloudAnswer)()) {
        for (uint32_t i = 0; i < m_count; ++i) {
            if (m_records[i].status == StatusCloud) {
                Task::IncrementCloud();
                countCloudAnswer();
            } else if (m_records[i].status == StatusCache) {
                Task::IncrementCache();
            }
        }
    }

    // The local step answered every record: report and finish.
    void FinishLocally() {
        Finish(true);
        this->SetDone(true);
    }

    Record* m_records;
    QueryType m_query;
    uint32_t m_count;
    Callback m_callback;

  private:
    static void Report(void (*callback)(Record*, uint32_t), Record* records, uint32_t count) {
        callback(records, count);
    }
    static void Report(void (*callback)(Record*), Record* records, uint32_t /*count*/) {
        callback(records);
    }

    void FailRecords(bool afterReply) {
        if (!m_records) return;
        for (uint32_t i = 0; i < m_count; ++i) {
            if (FailsOnError(m_records[i].status, afterReply)) m_records[i].status = StatusFailed;
        }
    }

    const char* m_name;
};

}  // namespace Orvex

#endif
