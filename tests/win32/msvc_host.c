/* A host built as MSVC builds one (clang for i686-pc-windows-msvc, lld-link) without a C
 * runtime: it links only VORAD32's import library, and its entry point's result is the exit code.
 * Calls with arguments through the standard calling convention check that the stack stays
 * balanced. */
#include "vorad32.h"

int __cdecl start(void) {
  uint32_t threads = 0, retries = 0, timeout = 0, level = 0;
  int ok = Startup() == 1;
  SetOptions(12, 3, 450, 7);
  GetOptions(&threads, &retries, &timeout, &level);
  ok = ok && threads == 12 && retries == 3 && timeout == 450 && level == 7;
  ok = Shutdown() == 1 && ok;
  return ok ? 0 : 1;
}
