// The task that carries one database update query ("geturlfile", "getipfile") on a pooled
// service connection and hands the filled DbUpdate to its callback, exactly once on every path
// that ends the exchange (also when no request could be built). QueryType provides
// Prepare(major, minor, update) and GetResult(DbUpdate&). Owned by the task manager once
// submitted; used by one thread at a time.
#ifndef ORVEX_ENGINE_UPDATEQUERYTASK_H
#define ORVEX_ENGINE_UPDATEQUERYTASK_H

#include "core/DbUpdate.h"
#include "engine/ReplyStep.h"
#include "engine/Task.h"
#include "orvex/Log.h"

namespace Orvex {

template <typename QueryType>
class UpdateQueryTask : public Task {
  public:
    // The callback takes over update (and deletes it); a task deleted before it called back
    // (the library shutting down) deletes update itself.
    typedef void (*Callback)(DbUpdate* update);

    // name starts the trace lines ("<name>: OnRead"); it must outlive the task.
    UpdateQueryTask(const char* name, DbUpdate* update, Callback callback)
        : m_name(name), m_update(update), m_callback(callback) {}
    ~UpdateQueryTask() override {
        m_query.Cancel();
        delete m_update;
    }

    bool DoLocal() override {
        Log(5, "%s: DoLocal", m_name);
        if (!m_update) {
            SetDone(true);
            return false;
        }
        return m_query.Prepare(m_update->major, m_update->minor, m_update->update);
    }
    bool DoNetwork() override {
        Log(5, "%s: DoNetwork", m_name);
        if (!m_query.HasQuery()) {
            // The manager waits for this callback to end its cycle.
            Log(4, "%s: DoNetwork: missing query", m_name);
            m_query.Cancel();
            if (m_update) m_update->status = StatusInvalid;
            Complete();
            SetDone(true);
            return false;
        }
        return m_query.Start(this);
    }
    void SetProtocol(OrvexProtocol* protocol) override { m_query.SetProtocol(protocol); }
    bool OnWrite() override {
        Log(5, "%s: OnWrite", m_name);
        return SendRequest(*this, m_query);
    }
    bool OnRead() override {
        Log(5, "%s: OnRead", m_name);
        return ReadReply(
            *this, m_query, [this] { return m_update == nullptr; },
            [this](bool replied) {
                if (!replied) {
                    Log(4, "%s: OnRead: query receive failed", m_name);
                    if (m_update) m_update->status = StatusFailed;
                } else if (m_update) {
                    if (m_query.GetResult(*m_update)) {
                        m_update->status = StatusCloud;
                    } else {
                        Log(4, "%s: OnRead: query get result failed", m_name);
                    }
                }
                Complete();
            });
    }
    void OnError() override {
        Log(5, "%s: OnError!", m_name);
        m_query.Cancel();
        if (m_update) m_update->status = StatusFailed;
        Complete();
        SetDone(true);
    }

  protected:
    QueryType m_query;

  private:
    // Hands the update to the callback once; afterwards the task holds neither.
    void Complete() {
        DbUpdate* update = m_update;
        Callback callback = m_callback;
        m_update = nullptr;
        m_callback = nullptr;
        if (callback) {
            callback(update);
        } else {
            delete update;
        }
    }

    const char* m_name;
    DbUpdate* m_update;
    Callback m_callback;
};

}  // namespace Orvex

#endif
