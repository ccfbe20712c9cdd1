// Base of the tasks that fetch one URL by GET over a connection of their own: the URL split, the
// connect (inline, or step by step on the host's poller), the request and the wait for the reply.
// Subclasses read the reply in OnRead and fail in OnError. A task is used by one thread at a time.
#ifndef ORVEX_ENGINE_HTTPFETCHTASK_H
#define ORVEX_ENGINE_HTTPFETCHTASK_H

#include <string>

#include "engine/HttpLocation.h"
#include "net/ProgressWatch.h"
#include "engine/Task.h"
#include "engine/TaskEventRelay.h"
#include "net/Http.h"
#include "net/TCPConnection.h"

namespace Orvex {

class HttpFetchTask : public Task, private Http::IsRunning {
  public:
    // name starts the trace lines ("<name>: OnWrite"); it must outlive the task.
    HttpFetchTask(const char* name, const std::string& url);
    ~HttpFetchTask() override;

    bool DoLocal() override { return true; }
    bool HasConnection() const override { return true; }
    // Sends the GET; a request that cannot be written fails the task through OnError.
    bool OnWrite() override;

  protected:
    // Connects to the host; the request follows when the connection is up. Every failure has
    // already failed the task, which may be gone (event mode): touch nothing after false.
    bool Connect();
    // Reads the reply when it arrives: at once when blocking, or when the poller reports data.
    bool WaitForReply();
    // The host's poller drives this connection (the thread is not inside a blocking scope).
    static bool FollowsPoller();
    // Ends the watch for a stalled exchange; called before the task completes.
    void StopWatch();
    // False once the thread pool is stopping: a worker's transfer, which no watch bounds as a
    // whole, then gives up at its next read, so that the pool's join waits for one read at most.
    bool KeepRunning() override;

    const HttpLocation& Location() const { return m_location; }

    TCPConnection m_connection;
    Http m_http;

  private:
    // The connection calls the task: blocking without a poller, or following the poller. False
    // while a poller is set but this thread blocks: the task then calls its steps itself.
    static bool DrivenByConnection();
    // Fails the task through OnError when the watch saw no step of the exchange for a period.
    static void OnStall(void* task);

    const char* m_name;
    HttpLocation m_location;
    // Stands between the connection and the task, so that a task completed by a nested call is
    // deleted only after its outermost call has returned.
    TaskEventRelay m_relay;
    ProgressWatch m_watch;
};

}  // namespace Orvex

#endif
