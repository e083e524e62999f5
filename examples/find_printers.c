/*
 * find_printers: a complete VORAD32 host in C. It searches the hosts and networks given on the
 * command line and prints every printer that answers, with its name when -n is given.
 *
 *   find_printers [-n] [-l LEVEL] TARGET...    TARGET: a.b.c.d (a host) or a.b.c.d/len (a network)
 *
 * Exit status: 0 the search ran to its end, 1 it failed, 2 bad usage or a refused target,
 * 3 the library could not start.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorad32.h"

#define MAX_TARGETS 64

static int parse_target(const char* text, SearchAddress* target) {
  unsigned a, b, c, d, length = 32;
  char end;
  int n = sscanf(text, "%u.%u.%u.%u/%u%c", &a, &b, &c, &d, &length, &end);
  if ((n != 4 && n != 5) || a > 255 || b > 255 || c > 255 || d > 255 || length > 32) return 0;
  target->Address = (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | (uint32_t)d;
  target->Mask = length == 0 ? 0 : 0xFFFFFFFFu << (32 - length);
  target->Type = n == 4 ? AD_TYPE_HOST : AD_TYPE_SUBNET;
  return 1;
}

/* AddSearchAddress reports the accepted targets here; this host needs only the status. */
static void VORAD_CALL on_echo(const void* buffer, int32_t size) {
  (void)buffer;
  (void)size;
}

/* Every record of the search, on the thread that called StartSearch. */
static void VORAD_CALL on_result(const void* record, int32_t size) {
  const unsigned char* bytes = (const unsigned char*)record;
  if (size == AD_PROGRESS_RECORD_SIZE) {
    fprintf(stderr, "progress %d%%\n", ((const ProgressRecord*)record)->Percentage);
    return;
  }
  /* A device: its address in network order at byte 8; byte 12 set means that the name lookup
   * found no name ("NoHostName"), byte 13 set means a name. */
  printf("%u.%u.%u.%u  %s  %s\n", bytes[8], bytes[9], bytes[10], bytes[11],
         bytes[12] ? "(no name)" : bytes[13] ? AD_DEVICE_NAME(record) : "-",
         AD_DEVICE_COMMUNITY(record));
  fflush(stdout);
}

int main(int argc, char** argv) {
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(MAX_TARGETS)];
  uint32_t count = 0;
  int32_t names = 0;
  uint32_t level = 1;
  SearchFlags flags = {0, 0};
  SettingsRecord settings;
  uint16_t size = sizeof settings;
  uint16_t status;
  int i;

  for (i = 1; i < argc; ++i) {
    SearchAddress target;
    if (strcmp(argv[i], "-n") == 0) {
      names = 1;
    } else if (strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
      level = (uint32_t)atoi(argv[++i]);
    } else if (count < MAX_TARGETS && parse_target(argv[i], &target)) {
      /* The records are byte-packed: copied in, never cast onto the buffer. */
      memcpy(buffer + AD_SEARCH_ADDRESS_BUFFER_SIZE(count), &target, sizeof target);
      ++count;
    } else {
      fprintf(stderr, "usage: find_printers [-n] [-l LEVEL] a.b.c.d[/len]...\n");
      return 2;
    }
  }
  if (count == 0) {
    fprintf(stderr, "usage: find_printers [-n] [-l LEVEL] a.b.c.d[/len]...\n");
    return 2;
  }
  memcpy(buffer, &count, sizeof count);

  if (Startup() != 1) {
    fprintf(stderr, "find_printers: the library could not start\n");
    return 3;
  }
  /* The level's preset becomes the search options. */
  memset(&settings, 0, sizeof settings);
  settings.Command = AD_APPLY_LEVEL;
  settings.SearchLevel = level;
  AdvancedSettings(&settings, &settings, &size);

  status = AddSearchAddress((const SearchAddressBuffer*)buffer, on_echo);
  if (status != 0) {
    fprintf(stderr, "find_printers: a target was refused (status %u)\n", (unsigned)status);
    Shutdown();
    return 2;
  }
  status = StartSearch(names, &flags, on_result);
  Shutdown();
  if (status != 0) {
    fprintf(stderr, "find_printers: the search failed (see the diagnostic log)\n");
    return 1;
  }
  return 0;
}
