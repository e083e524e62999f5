cmake_minimum_required(VERSION 3.25)
# Fails unless DLL exports exactly the library's eleven functions by their plain names, imports
# from system DLLs alone and only the functions allowed below, and declares Windows 7 as the
# oldest system it runs on. A new import is a decision: it goes into the list with the change
# that needs it.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[^\n]*\n)*)" table "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${CMAKE_MATCH_1}")
set(exports)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND exports "${name}")
endforeach()
list(SORT exports)
set(expected AddSearchAddress AdvancedSettings DeleteSearchAddress GetOptions SetOptions Shutdown
             StartLogging StartSearch Startup StopLogging StopSearch)
list(SORT expected)
if(NOT exports STREQUAL expected)
  message(FATAL_ERROR "exports are\n  ${exports}\nexpected\n  ${expected}")
endif()

# Windows 7 (6.1): the loader of an older system refuses the image instead of failing on an
# import it lacks.
foreach(field MajorSubsystemVersion MinorSubsystemVersion MajorOSystemVersion MinorOSystemVersion)
  string(REGEX MATCH "${field}[ \t]+([0-9]+)" found "${dump}")
  set(${field} "${CMAKE_MATCH_1}")
endforeach()
if(NOT "${MajorSubsystemVersion}.${MinorSubsystemVersion}" STREQUAL "6.1" OR
   NOT "${MajorOSystemVersion}.${MinorOSystemVersion}" STREQUAL "6.1")
  message(FATAL_ERROR "the image declares subsystem ${MajorSubsystemVersion}.${MinorSubsystemVersion}"
                      " and system ${MajorOSystemVersion}.${MinorOSystemVersion}, not 6.1")
endif()

# The functions that may be imported, per DLL: the library's own calls and those of the runtime
# linked into it (libstdc++, winpthreads, the MinGW start-up code).
# SystemFunction036 is RtlGenRandom, the random source of the mask requests' identifiers.
set(allowed_ADVAPI32.DLL RegCloseKey RegOpenKeyExA RegQueryValueExA SystemFunction036)
# SetTimer and KillTimer bound how long the lookups' thread waits, after Shutdown, for lookups
# that the system still runs.
set(allowed_USER32.DLL
  CreateWindowExA DefWindowProcA DestroyWindow DispatchMessageA GetDesktopWindow GetMessageA
  GetWindowLongA IsWindow KillTimer PostMessageA PostQuitMessage RegisterClassA
  RegisterWindowMessageA SendMessageA SetTimer SetWindowLongA UnregisterClassA)
set(allowed_WSOCK32.DLL
  WSAAsyncGetHostByAddr WSAAsyncGetHostByName WSAAsyncSelect WSACancelAsyncRequest WSACleanup
  WSAGetLastError WSAStartup closesocket gethostbyname gethostname htonl htons ntohl recvfrom
  select sendto setsockopt socket)
set(allowed_KERNEL32.DLL
  AcquireSRWLockExclusive AddVectoredExceptionHandler CloseHandle CreateEventA CreateFileA
  CreateSemaphoreA CreateThread DeleteCriticalSection DuplicateHandle EnterCriticalSection
  FileTimeToSystemTime FormatMessageA FreeLibrary FreeLibraryAndExitThread GetCurrentProcess
  GetCurrentProcessId GetCurrentThread GetCurrentThreadId GetEnvironmentVariableA
  GetFileInformationByHandle GetFileType
  GetHandleInformation GetLastError GetLocalTime GetModuleHandleA GetModuleHandleExW
  GetModuleHandleW GetProcAddress GetProcessAffinityMask GetProcessTimes GetSystemTimeAdjustment
  GetSystemTimeAsFileTime GetThreadContext GetThreadPriority GetThreadTimes GetTickCount
  GetTickCount64 GetVersionExA GetWindowsDirectoryA InitializeConditionVariable
  InitializeCriticalSection InitializeSRWLock IsDBCSLeadByteEx IsDebuggerPresent
  LeaveCriticalSection LoadLibraryA LoadLibraryW LocalFree MultiByteToWideChar OpenProcess
  OutputDebugStringA QueryPerformanceCounter QueryPerformanceFrequency RaiseException
  ReleaseSRWLockExclusive ReleaseSemaphore RemoveVectoredExceptionHandler ResetEvent ResumeThread
  SetEndOfFile SetEvent SetFilePointer SetLastError SetProcessAffinityMask SetSystemTime
  SetThreadContext SetThreadPriority Sleep SleepConditionVariableSRW SuspendThread TlsAlloc
  TlsGetValue TlsSetValue TryEnterCriticalSection VirtualProtect VirtualQuery WaitForMultipleObjects
  WaitForSingleObject WakeAllConditionVariable WakeConditionVariable WideCharToMultiByte WriteFile)
set(allowed_MSVCRT.DLL
  __mb_cur_max _amsg_exit _beginthreadex _close _endthreadex _errno _initterm _iob _lock _read
  _setjmp3 _strdup _ultoa _unlock abort atoi calloc exit fprintf fputc fputs free fwrite
  localeconv longjmp malloc memchr memcmp memcpy memmove memset printf realloc setlocale strchr
  strcmp strerror strlen strncmp vfprintf wcslen)

# objdump lists each imported DLL as "DLL Name: X" followed by one line per function,
# "<hint address> <hint> <name>", up to a blank line.
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")
set(dll "")
set(count 0)
set(refused "")
foreach(line IN LISTS lines)
  if(line MATCHES "DLL Name: ([^ \t]+)")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
    if(NOT DEFINED allowed_${dll})
      message(FATAL_ERROR "VORAD32.dll imports ${CMAKE_MATCH_1}, which is not a system DLL it may use")
    endif()
    math(EXPR count "${count} + 1")
  elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([^ \t]+)$")
    if(NOT CMAKE_MATCH_1 IN_LIST allowed_${dll})
      list(APPEND refused "${dll}!${CMAKE_MATCH_1}")
    endif()
  elseif(line STREQUAL "")
    set(dll "")
  endif()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "imports not on the allow-list:\n  ${text}")
endif()
message(STATUS "exports: ${exports}; ${count} system DLLs imported, each function allowed")
