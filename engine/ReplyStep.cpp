#include "engine/ReplyStep.h"

#include "engine/Query.h"

namespace Orvex {

ReplyStep BeginReply(Query& query, bool finished, bool& keepOpen) {
    keepOpen = false;
    if (!query.Receive()) {
        keepOpen = query.Restarted() && !Query::IsPolling();
        return ReplyStep::Failed;
    }
    if (query.Restarted()) {
        if (finished) return ReplyStep::Finished;
        if (!query.HasRoot()) return ReplyStep::Waiting;
        if (!Query::IsPolling()) keepOpen = true;
    }
    return ReplyStep::Read;
}

}  // namespace Orvex
