// The library's entry point. Loading runs the static initialisers, which only
// register flags, error spaces, payload printers and hooks; DllMain itself
// does nothing.
#include "base/export.h"
#include "platform/win32/types.h"

KEST_EXPORT BOOL DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
  return TRUE;
}
