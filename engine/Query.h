// One JSON request to the cloud service and its reply: the request text, a borrowed service
// connection for the exchange, the parsed and status-checked reply. A member of its task, used by
// the one thread that drives the task at a time; the rejected-reply counter is atomic.
#ifndef ORVEX_ENGINE_QUERY_H
#define ORVEX_ENGINE_QUERY_H

#include <cstdint>
#include <string>

#include "core/AtomicInt.h"
#include "net/ProgressWatch.h"
#include "engine/TaskEventRelay.h"

struct cJSON;

namespace Orvex {

class OrvexProtocol;

// What reading the next item of a reply's results gave: an item, one that cannot be read (no
// answer object, no name to match it by, a member of the wrong type), which is skipped while the
// items after it are still read, or the end of the results.
enum class NextItem { Read, Skipped, End };

class Query {
  public:
    // path and name must outlive the query (string literals in practice).
    Query(const char* path, const char* name);
    virtual ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Makes handler the protocol's event handler and waits for the connection to take the request.
    virtual bool Start(iEventHandler* handler);
    // Sends the request once more after the service closed the connection; only once per query.
    virtual bool Restart();
    // Sends the request text on the protocol, then waits for the reply.
    virtual bool Send();
    // Releases the protocol at any point of the exchange.
    virtual void Cancel();
    // Reads, parses and checks the reply; the protocol goes back to its pool.
    virtual bool Receive();

    // Takes ownership of text, which must come from the C allocator (cJSON_Print*).
    void SetQuery(char* text);
    // Prints request without white space into the query text and deletes request.
    bool SetRequest(cJSON* request);
    bool HasQuery() const { return m_query != nullptr; }
    const char* GetQuery() const { return m_query; }

    // Releases a protocol already held, then attaches this one.
    void SetProtocol(OrvexProtocol* protocol);
    void ReleaseProtocol();
    OrvexProtocol* GetProtocol() const { return m_protocol; }

    bool HasRoot() const { return m_root != nullptr; }
    cJSON* GetRoot() const { return m_root; }
    int32_t GetStatus() const { return m_status; }
    const char* GetQueryTag() const { return m_name; }
    const char* GetPath() const { return m_path; }
    bool Restarted() const { return m_restarted; }
    // A reply came whole from the service (whatever it says); false after a failed or timed-out
    // exchange, which fails the open records as a connection failure does.
    bool Replied() const { return m_replied; }

    // An exchange, from Start to its reply and through its one repeat, takes at most this many
    // "RcvTimeout" periods in every mode.
    static constexpr int kExchangeTimeouts = 2;

    // True when this thread's exchanges follow the host's poller: a poller is set and the thread
    // is not inside a BlockingScope. Tasks use it to tell a nested restart from a later one.
    static bool IsPolling();
    // Replies rejected by the status check; with reset, read and cleared in one step.
    static uint32_t GetErrorCount(bool reset);

    // While one lives on a thread, that thread's exchanges run blocking even with a poller set:
    // the thread calls the task's OnWrite and OnRead itself and the connection has no handler, so
    // the host's loop never calls a task that the thread deletes when its call returns.
    class BlockingScope {
      public:
        BlockingScope();
        ~BlockingScope();
        BlockingScope(const BlockingScope&) = delete;
        BlockingScope& operator=(const BlockingScope&) = delete;

      private:
        bool m_previous;
    };

    // The members every request carries after its own: "queries" with the name, then "oemid",
    // "deviceid" and "uid" from the configuration.
    static void AddEnvelope(cJSON* request, const char* name);
    // Its two halves, for requests that carry a member between them: "queries" with the name,
    // and the credentials.
    static void AddQueries(cJSON* request, const char* name);
    static void AddCredentials(cJSON* request);
    // "requestid" when id is not 0: as decimal text, or as a JSON number.
    static void AddRequestIdText(cJSON* request, uint32_t id);
    static void AddRequestIdNumber(cJSON* request, uint32_t id);
    // A whole number member below 10^15 in size, written as cJSON writes a number ("1",
    // "4294967295") without its floating-point print and read-back on every request.
    static void AddInteger(cJSON* object, const char* name, int64_t value);

    // Typed readers. The member is looked up without regard to case in object (which may be
    // null) and must have exactly the JSON type asked for; otherwise 0, 0.0, null or false.
    static int32_t GetInt(const cJSON* object, const char* name);
    static int64_t GetInt64(const cJSON* object, const char* name);
    // A 32-bit mask or other unsigned value: a number outside 0 to 4,294,967,295 reads as 0, so
    // bit 31 is never mistaken for a clamped signed value with bits 0 to 30 set.
    static uint32_t GetUint32(const cJSON* object, const char* name);
    static double GetDouble(const cJSON* object, const char* name);
    static const char* GetString(const cJSON* object, const char* name);
    // As above; when found the text is also assigned to value, else value is left unchanged.
    static const char* GetString(const cJSON* object, const char* name, std::string& value);
    static bool GetBool(const cJSON* object, const char* name);
    static cJSON* GetArray(const cJSON* object, const char* name);
    static cJSON* GetObject(const cJSON* object, const char* name);
    static int ArraySize(const cJSON* item);
    static bool IsNull(const cJSON* item);

    static AtomicInt s_errors;

  protected:
    // The Receive of a query whose reply carries a "results" array: Query::Receive, then the
    // array and its size, which stay as they were when no reply was parsed.
    template <typename Count>
    bool ReceiveResults(cJSON*& results, Count& count) {
        if (!Query::Receive()) return false;
        if (HasRoot()) {
            results = GetArray(GetRoot(), "results");
            count = ArraySize(results);
        }
        return true;
    }

  private:
    // False while a poller is set but this thread must block: the query then calls the handler
    // itself instead of letting the connection's events do it.
    static bool FollowsConnectionEvents();
    bool WaitForWrite();
    bool WaitForRead();
    // The service went silent under the poller: the connection goes and the task fails.
    static void OnStall(void* query);

    OrvexProtocol* m_protocol;
    char* m_query;
    const char* m_path;
    const char* m_name;
    iEventHandler* m_handler;
    cJSON* m_root;
    int32_t m_status;
    bool m_restarted;
    bool m_replied;
    // The exchange began on a connection already open (a pooled one, kept from an earlier
    // exchange), which the service may have closed meanwhile.
    bool m_reused;
    // The request went once more after its first write failed: the exchange's one repeat, but
    // not a restart (no read is under way that a nested exchange would finish for).
    bool m_resent;
    // Stands between the connection and the handler so that a task finished by a nested call is
    // deleted only after its outermost call has returned.
    TaskEventRelay m_relay;
    // Under the poller, from the first wait for the connection until the reply is read: no step
    // for "RcvTimeout", or kExchangeTimeouts of them in all, fails the exchange.
    ProgressWatch m_watch;
};

// The reply status check: true only for status 200; logs why a reply is refused (202 silently).
bool CheckJsonStatus(const cJSON* reply, const char* name);
// The standard text of a reply status.
const char* StatusCodeText(int status);
// A copy of a request or reply text whose "oemid", "deviceid" and "uid" values are replaced by a
// fixed mask, for the request and reply log lines.
std::string MaskSecrets(const char* text);

}  // namespace Orvex

#endif
