#include "url/CatListTask.h"

#include <vector>

#include "core/Configuration.h"
#include "engine/ReplyStep.h"
#include "net/OrvexProtocol.h"
#include "orvex/Log.h"
#include "url/CatList.h"

namespace Orvex {

CatListTask::CatListTask() : m_pending(true), m_protocol(nullptr) {
    const Configuration& config = Configuration::Instance();
    // Connected by the first write.
    m_protocol = OrvexProtocol::GetProtocol(config.GetServerPort());
    m_protocol->Open(config.GetServer(), config.GetServerPort(), true);
}

CatListTask::~CatListTask() {
    m_query.Cancel();
    delete m_protocol;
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
            if (replied) {
                std::vector<UrlCategory> categories;
                if (m_query.GetList(categories)) CatList::Instance().Load(categories);
            }
            m_pending = false;
        });
}

void CatListTask::OnError() {
    Log(5, "CatListTask: OnError!");
    m_query.Cancel();
    m_pending = false;
    SetDone(true);
}

}  // namespace Orvex
