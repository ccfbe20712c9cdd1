// Fetches one URL by HTTP or HTTPS GET into the caller's HttpGetRequest, on a connection of its
// own, and calls back at most once. Owned by the task manager once submitted (the request stays
// the caller's); used by one thread at a time.
#ifndef ORVEX_ENGINE_HTTPGETTASK_H
#define ORVEX_ENGINE_HTTPGETTASK_H

#include "engine/HttpFetchTask.h"
#include "engine/HttpGetRequest.h"

namespace Orvex {

class HttpGetTask : public HttpFetchTask {
  public:
    typedef void (*Callback)(HttpGetRequest* request, bool success);

    HttpGetTask(HttpGetRequest* request, Callback callback);
    ~HttpGetTask() override;

    bool DoNetwork() override;
    // Reads header and body blocking, bounded by the receive time-out, also in event mode.
    bool OnRead() override;
    void OnError() override;

  private:
    // Records the outcome in the request, calls back once and completes the task, which may be
    // gone when this returns.
    bool Finish(bool success);

    HttpGetRequest* m_request;
    Callback m_callback;
};

}  // namespace Orvex

#endif
