#!/usr/bin/env bash
# Compiles a file that includes vorad32.h and uses its macros, as every C and C++ standard that
# hosts build with, pedantic and with warnings as errors: header_matrix.sh CC CXX INCLUDE_DIR
set -eu
cc=$1 cxx=$2 include=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/use.c" <<'SOURCE'
#include "vorad32.h"
static void VORAD_CALL on_result(const void* record, int32_t size) {
  if (size != AD_PROGRESS_RECORD_SIZE) {
    const char* name = AD_DEVICE_NAME(record);
    const char* community = AD_DEVICE_COMMUNITY(record);
    (void)name;
    (void)community;
  }
}
int use_header(void) {
  SearchFlags flags = {0, 0};
  SettingsRecord settings = {AD_APPLY_LEVEL, 6, 0, 0, 0, 0, 0};
  ResultCallback callback = on_result;
  (void)settings;
  return StartSearch(0, &flags, callback) + (int)sizeof(SearchAddress);
}
SOURCE
cp "$work/use.c" "$work/use.cpp"
# From C++11 on, lambdas without captures are callbacks: with VORAD_CALL after the parameters
# they convert under every compiler (MinGW's g++ refuses a lambda of the default convention).
cat >>"$work/use.cpp" <<'SOURCE'
#if __cplusplus >= 201103L
int use_lambdas() {
  SearchFlags flags = {0, 0};
  EchoCallback echo = [](const void*, int32_t) VORAD_CALL {};
  (void)echo;
  return StartSearch(0, &flags, [](const void* record, int32_t size) VORAD_CALL {
    (void)record;
    (void)size;
  });
}
#endif
SOURCE
status=0
for std in c89 c99 c11; do
  "$cc" -std=$std -pedantic -Wall -Wextra -Werror -I"$include" -c "$work/use.c" -o "$work/o" ||
    { echo "FAILED: $cc -std=$std"; status=1; }
done
for std in c++98 c++11 c++17; do
  "$cxx" -std=$std -pedantic -Wall -Wextra -Werror -I"$include" -c "$work/use.cpp" -o "$work/o" ||
    { echo "FAILED: $cxx -std=$std"; status=1; }
done
[ $status -eq 0 ] && echo "vorad32.h compiles as C89, C99, C11, C++98, C++11 and C++17 with $cc/$cxx"
exit $status
