// What vorad-scan asks of the operating system beside the library: names, interfaces, the
// kind of its standard streams, a private folder for the library's log, and the signals that stop
// it.
#ifndef VORAD_TOOLS_SCAN_PLATFORM_H
#define VORAD_TOOLS_SCAN_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "scan_progress.h"
#include "scan_targets.h"

namespace vorad::scan {

// getaddrinfo for IPv4: hosts files, DNS and the rest of the platform's resolver.
Resolver SystemResolver();

// The machine's host name and the address that it resolves to, as the library learns its local
// address; false when the name does not resolve.
bool HostNameAddress(std::string* name, uint32_t* address);

// Whether an up IPv4 interface other than loopback exists (on Windows: whether the host name has
// an address other than loopback).
bool HasNonLoopbackInterface();

// The host's attached networks, whether the process may resolve addresses by ARP of its own,
// and the budget of sends waiting on resolution that the library will start from.
LinkView SystemLinkView();

bool IsTerminal(std::FILE* stream);
// Whether what is written to the stream may reach a terminal through another program (a pipe).
bool IsPipe(std::FILE* stream);
// The width of the terminal that the stream writes to, in columns; 80 when it cannot be told.
int TerminalColumns(std::FILE* stream);

// A new folder that only this user may enter, under a temporary or run-time folder; "" when none
// can be made (and always on Windows, whose log has one fixed place).
std::string MakePrivateFolder();
// Removes the folder made above and the files in it.
void RemovePrivateFolder(const std::string& folder);

bool SetEnvironment(const char* name, const std::string& value);

// Ctrl-C, SIGINT and SIGTERM (on Windows: Ctrl-C, Ctrl-Break, and the console's closing, which
// asks for an end at once). The first asks the search to stop; the same request again within a
// second is that request (GNU timeout and a control group's kill send SIGTERM to the process and
// again to its group); one more than a second after the first asks for an end at once.
//
// From here on the signals wait for AwaitStopSignal: on Linux they are blocked in this thread
// and in every thread that it starts later (the library's among them), so no handler runs in a
// thread that may be in any call, and nothing but the waiting thread takes them. Called before
// the library starts its threads.
void HoldStopSignals();
// Takes a signal that came, or waits for one up to the time given (on Windows: only waits, the
// console's handler takes them).
void AwaitStopSignal(int milliseconds);
// The first signal's number (SIGINT or SIGTERM), or 0.
int StopSignal();
// Whether an end at once is asked for.
bool EndAtOnce();
// Called once the program has done what an end at once does, from any thread: on Windows, lets
// the console's closing go on.
void EndedAtOnce();

// An address of an interface and the prefix length of its network.
struct InterfaceAddress {
  uint32_t address;  // host byte order
  int prefix;        // 0 to 32
};

// The IPv4 addresses of the machine's up interfaces, loopback left out, in the system's order;
// false with a reason when they cannot be read.
bool InterfaceNetworks(std::vector<InterfaceAddress>* networks, std::string* reason);

// Where the library writes its diagnostic log when asked to (VORAD_SCAN_LOG_PATH names another
// place to tell).
std::string LibraryLogPath();

// Returns to the start of the terminal's line on standard error and blanks the `length`
// characters written there (old Windows consoles know no escapes).
void EraseErrorLine(std::size_t length);

// nmap's stylesheet as an XML stylesheet reference, where nmap is installed; "" otherwise.
std::string InstalledNmapStylesheet();

}  // namespace vorad::scan

#endif
