// The interface through which a connection drives its user: write the request when the
// connection can take it, read the reply when it arrives, or learn that the connection failed.
#ifndef ORVEX_NET_IEVENTHANDLER_H
#define ORVEX_NET_IEVENTHANDLER_H

namespace Orvex {

class iEventHandler {
public:
    virtual ~iEventHandler() {}
    virtual bool OnWrite() { return true; }
    virtual bool OnRead() { return true; }
    virtual void OnError() {}
};

}  // namespace Orvex

#endif
