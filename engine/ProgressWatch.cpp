#include "engine/ProgressWatch.h"

#include "core/Configuration.h"
#include "net/TCPConnection.h"

namespace Orvex {

namespace {

constexpr int kMillisecondsPerSecond = 1000;

}  // namespace

ProgressWatch::ProgressWatch(StallCallback onStall, void* owner)
    : m_onStall(onStall), m_owner(owner), m_timer(0), m_progress(false) {}

ProgressWatch::~ProgressWatch() {
    Stop();
}

void ProgressWatch::Start() {
    m_progress = true;
    uint16_t seconds = Configuration::Instance().GetRcvTimeout();
    iPoll* poll = TCPConnection::GetPoll();
    if (seconds == 0 || poll == nullptr || m_timer.load() != 0) return;
    m_timer = poll->CreateTimer(seconds * kMillisecondsPerSecond, &TimerCallback, this, true);
}

void ProgressWatch::Stop() {
    int timer = m_timer.exchange(0);
    if (timer == 0) return;
    iPoll* poll = TCPConnection::GetPoll();
    if (poll) poll->DestroyTimer(timer);
}

void ProgressWatch::TimerCallback(void* arg, int /*id*/) {
    ProgressWatch* watch = static_cast<ProgressWatch*>(arg);
    if (watch->m_progress.exchange(false)) return;
    watch->Stop();
    // Last: the owner may delete the watch.
    watch->m_onStall(watch->m_owner);
}

}  // namespace Orvex
