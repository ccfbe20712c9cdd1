// How a query task's OnRead goes on after its query read the reply. After the service closed the
// connection the query sends its request once more; working blocking, that second exchange runs
// nested inside the first OnRead, which then must only finish the task. Pure helpers, no state.
#ifndef ORVEX_ENGINE_REPLYSTEP_H
#define ORVEX_ENGINE_REPLYSTEP_H

#include "engine/Query.h"
#include "engine/Task.h"

namespace Orvex {

enum class ReplyStep {
    Read,      // a reply is there: read its results
    Failed,    // no usable reply: fail the open records
    Finished,  // a nested call has reported already: only SetDone(true)
    Waiting,   // the repeated exchange is still under way: return false and wait for it
};

// The step after query.Receive() returned received. finished: the task has reported to its host
// already, read after Receive, since a nested exchange inside it may have reported. keepOpen is
// set when this call must not mark the task done, because the call that holds it further up the
// stack (the outer OnRead of a nested restart) does that.
ReplyStep NextReplyStep(const Query& query, bool received, bool finished, bool& keepOpen);

// The OnRead of a task that owns query, after its trace line: finished() tells whether the task
// has reported to its host; report(replied) reads the reply (replied) or fails the task's work,
// then reports to the host; it is not called when a nested call has reported already or the
// repeated exchange is still under way. Nothing touches task after its SetDone(true), which may
// delete it.
template <typename Finished, typename Report>
bool ReadReply(Task& task, Query& query, Finished finished, Report report) {
    const bool received = query.Receive();
    bool keepOpen = false;
    switch (NextReplyStep(query, received, finished(), keepOpen)) {
        case ReplyStep::Finished:
            task.SetDone(true);
            return true;
        case ReplyStep::Waiting:
            return false;
        case ReplyStep::Failed:
            report(false);
            break;
        case ReplyStep::Read:
            report(true);
            break;
    }
    if (!keepOpen) task.SetDone(true);
    return true;
}

// The OnWrite of a task that owns query, after its trace line: a failed send ends the task
// through its OnError, which may delete it.
inline bool SendRequest(Task& task, Query& query) {
    if (!query.Send()) {
        task.OnError();
        return false;
    }
    return true;
}

}  // namespace Orvex

#endif
