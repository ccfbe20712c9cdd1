// The start-up and shut-down hooks of the library's modules, which Initialize and Shutdown call
// in a fixed order. Each lookup module defines its own pair; all run on the host's thread.
#ifndef ORVEX_CORE_MODULEHOOKS_H
#define ORVEX_CORE_MODULEHOOKS_H

#include <cstddef>

namespace Orvex {

using StartHook = bool (*)();

// Tests only (no hook can fail in practice): puts hook in place of the start-up hook at position
// in Initialize's order (0 the core) and returns the one that was there, for the test to put
// back. A position past the end changes nothing and returns null.
StartHook ReplaceStartHook(size_t position, StartHook hook);

// Thread pool, task manager, statistics and the ZadurOzezo loop.
bool InitializeCore();
void ShutdownCore();

bool InitializeUrl();
void ShutdownUrl();
bool InitializeIp();
void ShutdownIp();
bool InitializeMobile();
void ShutdownMobile();
bool InitializeMd5();
void ShutdownMd5();
bool InitializePhishing();
void ShutdownPhishing();
bool InitializeCdb();
void ShutdownCdb();

}  // namespace Orvex

#endif
