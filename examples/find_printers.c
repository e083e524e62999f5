/*
 * find_printers: a complete VORAD32 host in C. It searches the hosts and networks given on the
 * command line and prints every printer that answers, with its name unless -n is given (as
 * vorad-scan does: -n leaves the names out, -R asks for them; the last one given counts).
 *
 *   find_printers [-n | -R] [-l LEVEL] TARGET...
 *
 * TARGET: a.b.c.d (a host) or a.b.c.d/len (a network).
 *
 * Exit status: 0 the search ran to its end, 1 it failed, 2 bad usage or a refused target,
 * 3 the library could not start.
 */
#include <stdio.h>
#include <string.h>

#include "vorad32.h"

#define MAX_TARGETS 64

/* Reads a decimal number of at most MAX from *text, without sign or leading zero (010 is
 * refused rather than taken as octal or decimal), and moves *text past it. */
static int parse_number(const char** text, unsigned long max, unsigned long* value) {
  const char* p = *text;
  unsigned long v = 0;
  if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] >= '0' && p[1] <= '9')) return 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned long digit = (unsigned long)(*p - '0');
    if (v > (max - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  *text = p;
  *value = v;
  return 1;
}

/* a.b.c.d is a host, a.b.c.d/len a network; anything before, between or after is refused. */
static int parse_target(const char* text, SearchAddress* target) {
  unsigned long octet[4], length = 32;
  int i;
  for (i = 0; i < 4; ++i) {
    if (i > 0 && *text++ != '.') return 0;
    if (!parse_number(&text, 255, &octet[i])) return 0;
  }
  target->Type = AD_TYPE_HOST;
  if (*text == '/') {
    ++text;
    if (!parse_number(&text, 32, &length)) return 0;
    target->Type = AD_TYPE_SUBNET;
  }
  if (*text != '\0') return 0;
  target->Address = (uint32_t)(octet[0] << 24 | octet[1] << 16 | octet[2] << 8 | octet[3]);
  target->Mask = length == 0 ? 0 : (uint32_t)(0xFFFFFFFFul << (32 - length));
  return 1;
}

/* The search level: a decimal number (levels 1 to 10 have presets of their own). */
static int parse_level(const char* text, uint32_t* level) {
  unsigned long value;
  if (!parse_number(&text, 0xFFFFFFFFul, &value) || *text != '\0') return 0;
  *level = (uint32_t)value;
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
  const char* name = "-";
  if (size == AD_PROGRESS_RECORD_SIZE) {
    fprintf(stderr, "progress %d%%\n", ((const ProgressRecord*)record)->Percentage);
    return;
  }
  /* A device: its address in network order at byte 8; byte 12 set means that the name lookup
   * found no name ("NoHostName"), byte 13 set means a name. */
  if (bytes[12]) {
    name = "(no name)";
  } else if (bytes[13]) {
    name = AD_DEVICE_NAME(record);
  }
  printf("%u.%u.%u.%u  %s  %s\n", bytes[8], bytes[9], bytes[10], bytes[11], name,
         AD_DEVICE_COMMUNITY(record));
  fflush(stdout);
}

int main(int argc, char** argv) {
  unsigned char buffer[AD_SEARCH_ADDRESS_BUFFER_SIZE(MAX_TARGETS)];
  uint32_t count = 0;
  int32_t names = 1;
  uint32_t level = 1;
  SearchFlags flags = {0, 0};
  SettingsRecord settings;
  uint16_t size = sizeof settings;
  uint16_t status;
  int i;

  for (i = 1; i < argc; ++i) {
    SearchAddress target;
    if (strcmp(argv[i], "-n") == 0) {
      names = 0;
    } else if (strcmp(argv[i], "-R") == 0) {
      names = 1;
    } else if (strcmp(argv[i], "-l") == 0 && i + 1 < argc && parse_level(argv[i + 1], &level)) {
      ++i;
    } else if (count < MAX_TARGETS && parse_target(argv[i], &target)) {
      /* The records are byte-packed: copied in, never cast onto the buffer. */
      memcpy(buffer + AD_SEARCH_ADDRESS_BUFFER_SIZE(count), &target, sizeof target);
      ++count;
    } else {
      fprintf(stderr, "usage: find_printers [-n | -R] [-l LEVEL] a.b.c.d[/len]...\n");
      return 2;
    }
  }
  if (count == 0) {
    fprintf(stderr, "usage: find_printers [-n | -R] [-l LEVEL] a.b.c.d[/len]...\n");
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
