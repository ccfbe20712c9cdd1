#include "engine/StatsTask.h"

#include <cstring>

#include "core/Configuration.h"
#include "engine/ReplyStep.h"
#include "net/OrvexProtocol.h"
#include "orvex/Log.h"

namespace Orvex {

StatsTask::StatsTask() : m_outstanding(true), m_request(), m_protocol(nullptr) {
    const Configuration& config = Configuration::Instance();
    // Every exchange on a new connection, connected by the first write.
    m_protocol = OrvexProtocol::GetProtocol(config.GetServerPort());
    m_protocol->Open(config.GetServer(), config.GetServerPort(), true);
}

StatsTask::~StatsTask() {
    m_query.Cancel();
    delete m_protocol;
}

bool StatsTask::DoLocal() {
    memset(&m_request, 0, sizeof(m_request));
    // The period's counters are taken now and restart from 0, whatever the exchange then does.
    Stats::Instance().GetValues(m_request.data, true);
    return m_query.Prepare(m_request);
}

bool StatsTask::DoNetwork() {
    if (!m_query.HasQuery()) return false;
    m_query.SetProtocol(m_protocol);
    return m_query.Start(this);
}

bool StatsTask::OnWrite() {
    Log(5, "StatsTask: OnWrite");
    return SendRequest(*this, m_query);
}

void StatsTask::OnError() {
    Log(5, "StatsTask: OnError!");
    m_query.Cancel();
    m_outstanding = false;
    SetDone(true);
}

bool StatsTask::OnRead() {
    Log(5, "StatsTask: OnRead");
    return ReadReply(
        *this, m_query, [this] { return !m_outstanding; },
        [this](bool replied) {
            if (replied && m_query.GetResult(m_request)) Stats::Instance().Update(m_request);
            m_outstanding = false;
        });
}

}  // namespace Orvex
