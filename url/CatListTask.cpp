/*
 * Fetches the category list over a connection that the task owns. DoLocal builds the request,
 * DoNetwork starts the query, and OnWrite and OnRead carry the exchange until the categories reach
 * CatList. Success, failure and deletion all go through Ended, which reports to CatList at most
 * once.
 */
#include "url/CatListTask.h"

#include <vector>

#include "core/Configuration.h"
#include "engine/ReplyStep.h"
#include "net/OrvexProtocol.h"
#include "orvex/Log.h"
#include "url/CatList.h"

namespace Orvex {

CatListTask::CatListTask(bool reportsEnd)
    : m_pending(true), m_protocol(nullptr), m_reportsEnd(reportsEnd) {
    const Configuration& config = Configuration::Instance();
    // Connected by the first write.
    m_protocol = OrvexProtocol::GetProtocol(config.GetServerPort());
    m_protocol->Open(config.GetServer(), config.GetServerPort(), true);
}

CatListTask::~CatListTask() {
    // The query was handed this protocol in DoNetwork, so it is cancelled before the protocol is
    // deleted.
    m_query.Cancel();
    delete m_protocol;
    // Deleted unanswered: the library is shutting down, which is no failure of the service.
    Ended(false);
}

void CatListTask::Ended(bool failed) {
    if (!m_reportsEnd) return;
    // Cleared before the report, so a later call, such as the destructor's, returns at once.
    m_reportsEnd = false;
    CatList::Instance().FetchEnded(failed);
}

bool CatListTask::DoLocal() {
    return m_query.Prepare();
}

bool CatListTask::DoNetwork() {
    if (!m_query.HasQuery()) return false;
    m_query.SetProtocol(m_protocol);
    return m_query.Start(this);
}

bool CatListTask::OnWrite() {
    Log(5, "CatListTask: OnWrite");
    return SendRequest(*this, m_query);
}

bool CatListTask::OnRead() {
    Log(5, "CatListTask: OnRead");
    return ReadReply(
        *this, m_query, [this] { return !m_pending; },
        [this](bool replied) {
            bool loaded = false;
            if (replied) {
                std::vector<UrlCategory> categories;
                // A reply without a list never reaches Load, and either failure is reported as a
                // failed fetch.
                loaded = m_query.GetList(categories) && CatList::Instance().Load(categories);
            }
            m_pending = false;
            Ended(!loaded);
        });
}

void CatListTask::OnError() {
    Log(5, "CatListTask: OnError!");
    m_query.Cancel();
    m_pending = false;
    Ended(true);
    SetDone(true);
}

}  // namespace Orvex
