// How a lookup task's OnRead goes on after its query read the reply. After the service closed the
// connection the query sends its request once more; working blocking, that second exchange runs
// nested inside the first OnRead, which then must only finish the task. Pure helper, no state.
#ifndef ORVEX_URL_REPLYSTEP_H
#define ORVEX_URL_REPLYSTEP_H

namespace Orvex {

class Query;

enum class ReplyStep {
    Read,      // a reply is there: read its results
    Failed,    // no usable reply: fail the open records
    Finished,  // a nested call has reported already: only SetDone(true)
    Waiting,   // the repeated exchange is still under way: return false and wait for it
};

// Runs query.Receive() and tells the step. finished: the task has reported to its host already.
// keepOpen is set when this call must not mark the task done, because the call that holds it
// further up the stack (the outer OnRead of a nested restart) does that.
ReplyStep BeginReply(Query& query, bool finished, bool& keepOpen);

}  // namespace Orvex

#endif
