// The start-up and shut-down hooks of the library's modules, which Initialize and Shutdown call
// in a fixed order. Each lookup module defines its own pair; all run on the host's thread.
#ifndef ORVEX_CORE_MODULEHOOKS_H
#define ORVEX_CORE_MODULEHOOKS_H

namespace Orvex {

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
