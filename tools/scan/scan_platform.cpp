#include "scan_platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2 first
#include <io.h>
#include <iphlpapi.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_ether.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

namespace vorad::scan {

namespace {

#ifdef _WIN32
bool SocketsReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
#else
bool SocketsReady() {
  return true;
}
#endif

bool LookUp(const std::string& name, std::vector<uint32_t>* addresses, std::string* reason) {
  if (!SocketsReady()) {
    *reason = "the resolver is not available";
    return false;
  }
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (error != 0) {
    *reason = gai_strerror(error);
    return false;
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, a->ai_addr, sizeof(address));
    addresses->push_back(ntohl(address.sin_addr.s_addr));
  }
  freeaddrinfo(found);
  return !addresses->empty();
}

bool IsLoopback(uint32_t address) {
  return address >> 24 == 127;
}

// Written by the thread that takes the signals (on Windows, the console's handler thread).
std::atomic<int> g_first_signal{0};
std::atomic<int64_t> g_first_ms{0};  // when it came; 0: none yet
std::atomic<bool> g_end_at_once{false};
constexpr int64_t kSameRequestMs = 1000;

// A clock that only goes forward, in milliseconds, never 0.
int64_t NowMs() {
#ifdef _WIN32
  return static_cast<int64_t>(GetTickCount64()) + 1;
#else
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
#endif
}

void NoteSignal(int number) {
  const int64_t now = NowMs();
  int64_t none = 0;
  // The first to set the time is the first signal: two at once on two threads make one.
  if (g_first_ms.compare_exchange_strong(none, now)) {
    g_first_signal = number;
  } else if (now - g_first_ms.load() > kSameRequestMs) {
    g_end_at_once = true;
  }
}

#ifdef _WIN32
std::atomic<bool> g_ended{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    NoteSignal(SIGINT);
    return TRUE;
  }
  // The console goes away: the process ends when this returns, or a few seconds later whatever
  // it does. Until then the program writes its files' ends.
  NoteSignal(SIGTERM);
  g_end_at_once = true;
  for (int waited = 0; waited < 4000 && !g_ended; waited += 10) Sleep(10);
  return TRUE;
}
#else
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
#endif

}  // namespace

Resolver SystemResolver() {
  return LookUp;
}

bool HostNameAddress(std::string* name, uint32_t* address) {
  if (!SocketsReady()) return false;
  char text[256] = {};
  if (gethostname(text, sizeof(text) - 1) != 0) return false;
  *name = text;
  while (!name->empty() && name->back() == '.') name->pop_back();
  std::vector<uint32_t> addresses;
  std::string reason;
  if (name->empty() || !LookUp(*name, &addresses, &reason)) return false;
  *address = addresses.front();
  return true;
}

bool HasNonLoopbackInterface() {
#ifdef _WIN32
  std::string name;
  std::vector<uint32_t> addresses;
  std::string reason;
  char text[256] = {};
  if (!SocketsReady() || gethostname(text, sizeof(text) - 1) != 0) return false;
  if (!LookUp(text, &addresses, &reason)) return false;
  for (uint32_t a : addresses) {
    if (!IsLoopback(a)) return true;
  }
  return false;
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // cannot tell: let the library judge
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in address;
    std::memcpy(&address, i->ifa_addr, sizeof(address));
    found = !IsLoopback(ntohl(address.sin_addr.s_addr));
  }
  freeifaddrs(list);
  return found;
#endif
}

LinkView SystemLinkView() {
  LinkView view;
#ifdef _WIN32
  if (!SocketsReady()) return view;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return view;
  INTERFACE_INFO list[64];
  DWORD bytes = 0;
  if (WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof(list), &bytes, nullptr,
               nullptr) == 0) {
    for (DWORD i = 0; i < bytes / sizeof(INTERFACE_INFO); ++i) {
      if (!(list[i].iiFlags & IFF_UP) || (list[i].iiFlags & IFF_LOOPBACK)) continue;
      const uint32_t address = ntohl(list[i].iiAddress.AddressIn.sin_addr.s_addr);
      const uint32_t mask = ntohl(list[i].iiNetmask.AddressIn.sin_addr.s_addr);
      if (!IsLoopback(address)) view.networks.push_back({address, mask});
    }
  }
  closesocket(s);
  view.is_local = [networks = view.networks](uint32_t address) {
    for (const LinkView::Network& n : networks) {
      if (n.address == address) return true;
    }
    return false;
  };
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
      if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
      sockaddr_in address, mask;
      std::memcpy(&address, i->ifa_addr, sizeof(address));
      std::memcpy(&mask, i->ifa_netmask, sizeof(mask));
      if (view.networks.size() < 64) {
        view.networks.push_back({ntohl(address.sin_addr.s_addr), ntohl(mask.sin_addr.s_addr)});
      }
    }
    freeifaddrs(list);
  }
  view.is_local = [](uint32_t address) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    const bool local = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0;
    close(probe);
    return local;
  };
  const int packet = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
  view.arp = packet >= 0;
  if (packet >= 0) close(packet);
  // Where the neighbour table's limit shows, the library starts at a quarter of it.
  if (FILE* limit = std::fopen("/proc/sys/net/ipv4/neigh/default/gc_thresh3", "r")) {
    unsigned long n = 0;
    if (std::fscanf(limit, "%lu", &n) == 1 && n >= 32) {
      view.link_budget = static_cast<uint32_t>(std::min<unsigned long>(n / 4, 1u << 20));
    }
    std::fclose(limit);
  }
#endif
  return view;
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

bool IsPipe(std::FILE* stream) {
#ifdef _WIN32
  struct _stat status;
  return _fstat(_fileno(stream), &status) == 0 && (status.st_mode & _S_IFIFO) != 0;
#else
  struct stat status;
  return fstat(fileno(stream), &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
#endif
}

int TerminalColumns(std::FILE* stream) {
  constexpr int kFallback = 80;
#ifdef _WIN32
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO info;
  // A console line wraps at its buffer's width.
  if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)) {
    return kFallback;
  }
  return info.dwSize.X > 0 ? info.dwSize.X : kFallback;
#else
  winsize size = {};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kFallback;
  return size.ws_col;
#endif
}

std::string MakePrivateFolder() {
#ifdef _WIN32
  return "";
#else
  // A run-time folder is in memory: the log's synchronous writes cost nothing there.
  std::string base;
  const char* const candidates[] = {std::getenv("XDG_RUNTIME_DIR"), "/dev/shm",
                                    std::getenv("TMPDIR"), "/tmp"};
  for (const char* candidate : candidates) {
    if (candidate && *candidate && access(candidate, W_OK | X_OK) == 0) {
      base = candidate;
      break;
    }
  }
  if (base.empty()) return "";
  std::string pattern = base + "/vorad-scan-XXXXXX";
  if (!mkdtemp(pattern.data())) return "";
  return pattern;
#endif
}

void RemovePrivateFolder(const std::string& folder) {
#ifndef _WIN32
  if (folder.empty()) return;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
    }
    closedir(dir);
  }
  rmdir(folder.c_str());
#else
  (void)folder;
#endif
}

bool SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
  return _putenv_s(name, value.c_str()) == 0;
#else
  return setenv(name, value.c_str(), 1) == 0;
#endif
}

void HoldStopSignals() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

void AwaitStopSignal(int milliseconds) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>(milliseconds));
#else
  const sigset_t set = StopSet();
  const timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  const int number = sigtimedwait(&set, nullptr, &wait);
  if (number > 0) NoteSignal(number);
#endif
}

int StopSignal() {
  return g_first_signal;
}

bool EndAtOnce() {
  return g_end_at_once;
}

void EndedAtOnce() {
#ifdef _WIN32
  g_ended = true;
#endif
}

bool InterfaceNetworks(std::vector<InterfaceAddress>* networks, std::string* reason) {
  auto prefix_of = [](uint32_t mask) {
    int prefix = 0;
    for (; prefix < 32 && (mask & (0x80000000u >> prefix)); ++prefix) {
    }
    return prefix;
  };
#ifdef _WIN32
  ULONG size = 0;
  if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    *reason = "the interfaces' addresses cannot be read";
    return false;
  }
  std::vector<unsigned char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
  if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) {
    *reason = "the interfaces' addresses cannot be read";
    return false;
  }
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const uint32_t address = ntohl(table->table[i].dwAddr);
    if (address == 0 || IsLoopback(address)) continue;
    networks->push_back({address, prefix_of(ntohl(table->table[i].dwMask))});
  }
  return true;
#else
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    *reason = std::string("the interfaces cannot be read: ") + std::strerror(errno);
    return false;
  }
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in address, mask = {};
    std::memcpy(&address, i->ifa_addr, sizeof(address));
    if (i->ifa_netmask) std::memcpy(&mask, i->ifa_netmask, sizeof(mask));
    const uint32_t a = ntohl(address.sin_addr.s_addr);
    if (a == 0 || IsLoopback(a)) continue;
    networks->push_back({a, i->ifa_netmask ? prefix_of(ntohl(mask.sin_addr.s_addr)) : 32});
  }
  freeifaddrs(list);
  return true;
#endif
}

std::string LibraryLogPath() {
  if (const char* path = std::getenv("VORAD_SCAN_LOG_PATH")) return path;
#ifdef _WIN32
  const char* windows = std::getenv("SystemRoot");
  return std::string(1, windows && *windows ? windows[0] : 'C') + ":\\VorAD32.log";
#else
  if (const char* dir = std::getenv("VORAD32_LOG_DIR"); dir && *dir) {
    return std::string(dir) + "/VorAD32.log";
  }
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return std::string(state) + "/vorad32/VorAD32.log";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/state/vorad32/VorAD32.log";
#endif
}

void EraseErrorLine(std::size_t length) {
#ifdef _WIN32
  std::fprintf(stderr, "\r%s\r", std::string(length, ' ').c_str());
#else
  (void)length;
  std::fputs("\r\033[K", stderr);
#endif
}

std::string InstalledNmapStylesheet() {
#ifdef _WIN32
  for (const char* folder : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const char* base = std::getenv(folder);
    if (!base || !*base) continue;
    std::string path = std::string(base) + "\\Nmap\\nmap.xsl";
    if (_access(path.c_str(), 4) == 0) {
      for (char& c : path) c = c == '\\' ? '/' : c;
      return "file:///" + path;
    }
  }
  return "";
#else
  const char* const kPath = "/usr/share/nmap/nmap.xsl";
  return access(kPath, R_OK) == 0 ? std::string("file://") + kPath : "";
#endif
}

}  // namespace vorad::scan
