/*
 * Runs one exchange that fetches the threat type names. Request raises s_inFlight and submits the
 * task; DoLocal builds the request, DoNetwork starts it, and OnWrite and OnRead carry it until the
 * names reach IpDb. The destructor lowers the flag, so success and failure both allow a later
 * Request.
 */
#include "ip/IpThreatListTask.h"

#include <map>
#include <string>

#include "core/Configuration.h"
#include "engine/ReplyStep.h"
#include "engine/TaskManager.h"
#include "ip/IpDb.h"
#include "orvex/Log.h"

namespace Orvex {

std::atomic<bool> IpThreatListTask::s_inFlight{false};

bool IpThreatListTask::Request() {
    if (!Configuration::Instance().CloudEnabled()) return false;
    // exchange tests and sets in one step, so of two threads calling at once only one submits.
    if (s_inFlight.exchange(true)) return true;
    // A task that cannot be accepted fails and is deleted inside Submit, clearing the flag.
    return TaskManager::Instance().Submit(new IpThreatListTask());
}

IpThreatListTask::IpThreatListTask() : m_pending(true) {}

IpThreatListTask::~IpThreatListTask() {
    s_inFlight.store(false);
}

bool IpThreatListTask::DoLocal() {
    Log(5, "IpThreatListTask: Run");
    m_query.Prepare();
    return true;
}

bool IpThreatListTask::DoNetwork() {
    if (!m_query.HasQuery()) {
        // No request was built, so the task ends here without an exchange.
        SetDone(true);
        return false;
    }
    return m_query.Start(this);
}

bool IpThreatListTask::OnWrite() {
    Log(5, "IpThreatListTask: OnWrite");
    return SendRequest(*this, m_query);
}

bool IpThreatListTask::OnRead() {
    Log(5, "IpThreatListTask: OnRead");
    return ReadReply(
        *this, m_query, [this] { return !m_pending; },
        [this](bool replied) {
            std::map<int32_t, std::string> types;
            // Without names from the reply, IpDb keeps those it has.
            if (replied && m_query.GetResult(types)) IpDb::Instance().SetThreatTypes(types);
            m_pending = false;
        });
}

void IpThreatListTask::OnError() {
    Log(5, "IpThreatListTask: OnError!");
    m_query.Cancel();
    m_pending = false;
    SetDone(true);
}

}  // namespace Orvex
