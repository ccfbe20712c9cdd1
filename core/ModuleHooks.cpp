// Hooks of the modules that are not part of the library yet: each starts nothing and succeeds.
// A module that provides its hooks defines them in its own folder and deletes its block here;
// keeping both is a duplicate definition, so a forgotten block cannot go unnoticed.

#include "core/ModuleHooks.h"

namespace Orvex {

// App module.
bool InitializeMobile() {
    return true;
}
void ShutdownMobile() {}

}  // namespace Orvex
