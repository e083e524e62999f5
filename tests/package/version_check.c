/* Compares the version of vorad32.h with that of the library which holds the Startup that this
 * program calls: on Windows the DLL's version resource, its fixed part and its strings; elsewhere
 * the name of the library's file (libvorad32.so.MAJOR.MINOR.PATCH) and the name by which the
 * program loaded it, its SONAME (libvorad32.so.MAJOR). Exit status 0 when all agree. */
#if !defined(_WIN32)
#define _GNU_SOURCE
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorad32.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#endif

static int failures = 0;

static void expect(const char* what, const char* found, const char* expected) {
  int same = found != NULL && strcmp(found, expected) == 0;
  printf("%s: %s%s%s\n", what, found ? found : "(none)", same ? "" : ", not ",
         same ? "" : expected);
  failures += !same;
}

static const char* base_name(const char* path) {
  const char* name = path;
  for (; *path; ++path) {
    if (*path == '/' || *path == '\\') name = path + 1;
  }
  return name;
}

int main(void) {
  char version[32];
  char expected[64];
  snprintf(version, sizeof version, "%d.%d.%d", VORAD32_VERSION_MAJOR, VORAD32_VERSION_MINOR,
           VORAD32_VERSION_PATCH);
  expect("VORAD32_VERSION_STRING", VORAD32_VERSION_STRING, version);
#if defined(_WIN32)
  {
    HMODULE dll = NULL;
    char path[MAX_PATH];
    DWORD ignored = 0;
    DWORD size;
    void* info;
    VS_FIXEDFILEINFO* fixed = NULL;
    char* text = NULL;
    UINT length = 0;
    char found[64];
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            (LPCSTR)(void*)&Startup, &dll) ||
        !GetModuleFileNameA(dll, path, sizeof path)) {
      printf("the module of Startup is not found\n");
      return 1;
    }
    expect("module", base_name(path), "VORAD32.dll");
    size = GetFileVersionInfoSizeA(path, &ignored);
    info = size ? malloc(size) : NULL;
    if (!info || !GetFileVersionInfoA(path, 0, size, info) ||
        !VerQueryValueA(info, "\\", (void**)&fixed, &length) || length < sizeof *fixed) {
      printf("%s has no version resource\n", path);
      return 1;
    }
    snprintf(expected, sizeof expected, "%s.0", version);
    snprintf(found, sizeof found, "%u.%u.%u.%u", (unsigned)HIWORD(fixed->dwFileVersionMS),
             (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
             (unsigned)LOWORD(fixed->dwFileVersionLS));
    expect("FILEVERSION", found, expected);
    snprintf(found, sizeof found, "%u.%u.%u.%u", (unsigned)HIWORD(fixed->dwProductVersionMS),
             (unsigned)LOWORD(fixed->dwProductVersionMS),
             (unsigned)HIWORD(fixed->dwProductVersionLS),
             (unsigned)LOWORD(fixed->dwProductVersionLS));
    expect("PRODUCTVERSION", found, expected);
    text = NULL;
    VerQueryValueA(info, "\\StringFileInfo\\040904B0\\FileVersion", (void**)&text, &length);
    expect("FileVersion", text, version);
    text = NULL;
    VerQueryValueA(info, "\\StringFileInfo\\040904B0\\ProductVersion", (void**)&text, &length);
    expect("ProductVersion", text, version);
    free(info);
  }
#else
  {
    Dl_info info;
    char path[PATH_MAX];
    if (!dladdr((void*)&Startup, &info) || !info.dli_fname || !realpath(info.dli_fname, path)) {
      printf("the library of Startup is not found\n");
      return 1;
    }
    snprintf(expected, sizeof expected, "libvorad32.so.%d", VORAD32_VERSION_MAJOR);
    expect("SONAME", base_name(info.dli_fname), expected);
    snprintf(expected, sizeof expected, "libvorad32.so.%s", version);
    expect("file", base_name(path), expected);
  }
#endif
  return failures == 0 ? 0 : 1;
}
