#include "url/UrlUpdateTask.h"

#include "engine/ReplyStep.h"
#include "orvex/Log.h"

namespace Orvex {

UrlUpdateTask::UrlUpdateTask(DbUpdate* update, Callback callback)
    : m_update(update), m_callback(callback) {}

UrlUpdateTask::~UrlUpdateTask() {
    m_query.Cancel();
    // Only a task dropped unanswered (the library shutting down) still holds its update.
    delete m_update;
}

bool UrlUpdateTask::DoLocal() {
    Log(5, "UrlUpdateTask: DoLocal");
    if (!m_update) {
        SetDone(true);
        return false;
    }
    return m_query.Prepare(m_update->major, m_update->minor, m_update->update);
}

bool UrlUpdateTask::DoNetwork() {
    if (!m_query.HasQuery()) return false;
    return m_query.Start(this);
}

void UrlUpdateTask::SetProtocol(OrvexProtocol* protocol) {
    m_query.SetProtocol(protocol);
}

bool UrlUpdateTask::OnWrite() {
    Log(5, "UrlUpdateTask: OnWrite");
    return SendRequest(*this, m_query);
}

bool UrlUpdateTask::OnRead() {
    Log(5, "UrlUpdateTask: OnRead");
    return ReadReply(
        *this, m_query, [this] { return m_update == nullptr; },
        [this](bool replied) {
            if (!replied) {
                if (m_update && m_update->status != StatusCloud) m_update->status = StatusFailed;
            } else if (m_update && m_query.GetResult(m_update->files, m_update->rtus)) {
                m_update->status = StatusCloud;
            }
            Complete();
        });
}

void UrlUpdateTask::OnError() {
    Log(5, "UrlUpdateTask: OnError!");
    m_query.Cancel();
    if (m_update) m_update->status = StatusFailed;
    Complete();
    SetDone(true);
}

void UrlUpdateTask::Complete() {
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

}  // namespace Orvex
