#include "engine/ReplyStep.h"

#include "engine/Query.h"

namespace Orvex {

ReplyStep NextReplyStep(const Query& query, bool received, bool finished, bool& keepOpen) {
    keepOpen = false;
    if (query.Restarted() && finished) return ReplyStep::Finished;
    if (!received) {
        keepOpen = query.Restarted() && !Query::IsPolling();
        return ReplyStep::Failed;
    }
    if (query.Restarted()) {
        if (!query.HasRoot()) return ReplyStep::Waiting;
        if (!Query::IsPolling()) keepOpen = true;
    }
    return ReplyStep::Read;
}

}  // namespace Orvex
