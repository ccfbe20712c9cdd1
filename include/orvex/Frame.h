// Start-up, shut-down and configuration of the library, called from the host's thread: configure
// (and set a poller, to drive the library from the host's loop), Initialize once, make lookups,
// Shutdown once. None of these may run concurrently with one another or with lookups. Called on
// a thread of the library (a lookup's callback in thread mode) each is refused with a logged
// error and does nothing (Initialize and SetConfiguration return false): Shutdown would wait for
// that very thread. A callback on the host's event loop (event mode) runs on the host's thread
// and may call them.
#ifndef ORVEX_FRAME_H
#define ORVEX_FRAME_H

#include "orvex/ConfigData.h"
#include "orvex/Export.h"

namespace Orvex {

class iPoll;

// Starts the library's threads and modules; false when a module cannot start (call Shutdown).
ORVEX_API bool Initialize();
// Stops every thread the library started and returns it to its state before Initialize.
ORVEX_API void Shutdown();
// Reads a configuration file; false for a null name or a file that cannot be opened, which
// leaves the previous settings.
ORVEX_API bool SetConfiguration(const char* fileName);
// Takes every setting from the host's record.
ORVEX_API void SetConfigurationData(const ConfigData* data);
// The event loop every connection follows from now on; null returns to blocking operation. The
// host keeps the poller alive until it sets null or calls Shutdown. Every connection registered
// on the old poller leaves it first: a lookup waiting there fails at once (its callback reports
// 7, on this thread), so the old poller is never called back for the library again. Call it
// where no callback of the old poller runs at the same time.
ORVEX_API void SetPoller(iPoll* poll);
ORVEX_API const char* OrvexVersion();
// Opens and closes one plain connection to the configured service (through the proxy when one is
// configured); true when it could be established. Sends nothing.
ORVEX_API bool TestServerConnection();

}  // namespace Orvex

#endif
