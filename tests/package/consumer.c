/* A program built against an installed VORAD32: starts and stops the library. */
#include <stdio.h>

#include "vorad32.h"

int main(void) {
  int ok = Startup() == 1;
  ok = Shutdown() == 1 && ok;
  printf("%s\n", ok ? "started and stopped" : "FAILED");
  return ok ? 0 : 1;
}
