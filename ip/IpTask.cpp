#include "ip/IpTask.h"

#include <cstring>

#include "core/PrivateAddress.h"
#include "orvex/IpUtil.h"
#include "orvex/Log.h"

namespace Orvex {

bool IpTask::ParseIpString(IpInfo& info) {
    // StringToIp reads at most the field's 16 bytes, so an unterminated field is refused before
    // IsIp reads it; IsIp then refuses parts above 255, which StringToIp would carry over into
    // another address.
    info.ip = StringToIp(info.ipstring);
    if (info.ip != 0 && IsIp(info.ipstring)) return true;
    info.ip = 0;
    Log(4, "Invalid ip: %.*s", static_cast<int>(sizeof(info.ipstring)), info.ipstring);
    return false;
}

bool IpTask::ValidateInput(IpInfo& info) {
    if (info.ip != 0) {
        if (info.ipstring[0] == '\0') IpToString(info.ip, info.ipstring, sizeof(info.ipstring));
    } else if (!ParseIpString(info)) {
        info.status = StatusInvalid;
    }
    if (info.status != StatusPending) return false;
    if (IsPrivateOrLoopback(info.ip)) {
        info.status = StatusNoResult;
        info.threat_mask = 0;
        return false;
    }
    return true;
}

void IpTask::MarkFailed(IpInfo* infos, uint32_t count) {
    if (!infos) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (infos[i].status == StatusPending) infos[i].status = StatusFailed;
    }
}

void IpTask::UpdateNetStats(const IpInfo& info) {
    if (info.status == StatusCloud) {
        Task::IncrementCloud();
    } else if (info.status == StatusCache) {
        Task::IncrementCache();
    }
}

void IpTask::CountAnswered(const IpInfo* infos, uint32_t count, void (*increment)()) {
    if (!infos) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (!IsAnsweredStatus(infos[i].status)) continue;
        increment();
        UpdateNetStats(infos[i]);
    }
}

}  // namespace Orvex
