#include "tests/support/RecordingPoll.h"

#include <string>

namespace OrvexTest {

int RecordingPoll::CreateTimer(int ms, Orvex::PollCallback callback, void* arg, bool periodic) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back("CreateTimer(" + std::to_string(ms) +
                          (periodic ? ",periodic)" : ",once)"));
    }
    if (m_inner) return m_inner->CreateTimer(ms, callback, arg, periodic);
    std::lock_guard<std::mutex> guard(m_lock);
    return periodic ? ++m_nextTimer : 0;
}

void RecordingPoll::DestroyTimer(int id) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back("DestroyTimer(" + std::to_string(id) + ")");
    }
    if (m_inner) m_inner->DestroyTimer(id);
}

void RecordingPoll::Monitor(int fd, int event, Orvex::PollCallback callback, void* arg) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back("Monitor(" + std::to_string(fd) + "," + std::to_string(event) + ")");
        m_live.emplace(std::make_pair(fd, event), std::make_pair(callback, arg));
    }
    if (m_inner) m_inner->Monitor(fd, event, callback, arg);
}

void RecordingPoll::Remove(int fd, int event) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back("Remove(" + std::to_string(fd) + "," + std::to_string(event) + ")");
        m_live.erase(std::make_pair(fd, event));
    }
    if (m_inner) m_inner->Remove(fd, event);
}

std::vector<std::string> RecordingPoll::Calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

std::vector<std::string> RecordingPoll::CallsWithoutNumbers(int fd) const {
    std::vector<std::string> calls = Calls();
    std::string number = "(" + std::to_string(fd) + ",";
    for (std::string& call : calls) {
        size_t at = call.find(number);
        if (at != std::string::npos) call.replace(at, number.size(), "(fd,");
    }
    return calls;
}

void RecordingPoll::ClearCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.clear();
}

bool RecordingPoll::IsMonitored(int fd, int event) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_live.count(std::make_pair(fd, event)) != 0;
}

size_t RecordingPoll::MonitoredCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_live.size();
}

int RecordingPoll::OnlyMonitored(int event) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int found = -1;
    for (const auto& entry : m_live) {
        if (entry.first.second != event) continue;
        if (found != -1) return -1;
        found = entry.first.first;
    }
    return found;
}

bool RecordingPoll::Fire(int fd, int event) {
    std::pair<Orvex::PollCallback, void*> call;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_live.find(std::make_pair(fd, event));
        if (it == m_live.end()) return false;
        call = it->second;
    }
    call.first(call.second, fd);
    return true;
}

}  // namespace OrvexTest
