// vorad-printer-sim: network printers as the library sees them. Answers the UDP probe on chosen
// addresses and ICMP address-mask requests with a chosen mask, and counts what it receives. For
// tests of a hostile network it also answers from addresses that were never probed, forges
// address-mask replies, and floods the library's socket with forged answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vorad-printer-sim [options]\n"
    "\n"
    "Answers the printer probe (UDP port 9200) from chosen addresses and ICMP address-mask\n"
    "requests with a chosen mask. Prints \"ready\" once it listens; on exit it prints, for\n"
    "every address that was probed, \"probes ADDRESS COUNT\" and \"mask-requests ADDRESS COUNT\".\n"
    "The addresses must be local: loopback (all of 127.0.0.0/8), or held by the network\n"
    "namespace that it runs in.\n"
    "\n"
    "It plays the addresses of --answer and the TO addresses of --answer-from, each on a socket\n"
    "of its own, and those of --mask; no other simulator in the namespace may play any of them.\n"
    "It refuses to start (exit status 1), naming the address, when one is played already or\n"
    "cannot be bound. Probes to addresses that no simulator answers are counted, by one\n"
    "simulator, and never answered, as a network's silent addresses.\n"
    "\n"
    "  --answer A.B.C.D[/LEN]       answer probes to this address or range (repeatable)\n"
    "  --mask A.B.C.D[/LEN]=M.M.M.M answer mask requests to these addresses with the mask\n"
    "                               (repeatable; needs raw sockets, i.e. root or CAP_NET_RAW);\n"
    "                               any mask is sent as given: 255.255.255.255, /31, narrower\n"
    "                               than the network's alignment\n"
    "  --payload TEXT               the answer's payload (default \"VORAD printer\")\n"
    "  --long BYTES                 answer with a payload of this many bytes instead\n"
    "  --delay MS                   wait this long before each answer\n"
    "  --lose-first K               leave the first K probes to each address unanswered\n"
    "  --double                     answer every probe twice\n"
    "  --port PORT                  the probe port (default 9200)\n"
    "  --duration SECONDS           stop after this long (default: until SIGINT or SIGTERM)\n"
    "  -V, --version                the version\n"
    "  --help                       this text\n"
    "\n"
    "Hostile modes. The library's host is learnt from the first probe or mask request that\n"
    "arrives; what they send is counted on exit as \"forged-masks SOURCE COUNT\",\n"
    "\"unsolicited-masks SOURCE COUNT\" and \"flood RANGE COUNT\".\n"
    "\n"
    "  --answer-from TO[/LEN]=FROM  answer probes to TO from the address FROM, which was\n"
    "                               never probed (repeatable; with --answer TO, from both)\n"
    "  --mask A.B.C.D[/LEN]=M.M.M.M@ID\n"
    "                               as --mask, with identifier ID (1, 2, ... are the guessable\n"
    "                               ones) in place of the request's\n"
    "  --mask-from SRC=MASK[@ID]    answer every mask request a second time, from SRC, to which\n"
    "                               no request was sent (repeatable; raw sockets)\n"
    "  --unsolicited-mask SRC=MASK[@ID]\n"
    "                               send mask replies from SRC to the library's host, unasked,\n"
    "                               every --unsolicited-every ms for --unsolicited-seconds;\n"
    "                               without @ID the identifier runs 1, 2, ... 16 and again\n"
    "                               (repeatable; raw sockets)\n"
    "  --unsolicited-every MS       the pause between unsolicited replies (default 5)\n"
    "  --unsolicited-seconds S      how long unsolicited replies go on (default 30)\n"
    "  --flood RATE                 after the first probe, send forged answers to the socket that\n"
    "                               sent it (the latest probe's), RATE datagrams per second,\n"
    "                               from the addresses of --flood-from in turn; at most RATE x\n"
    "                               --flood-seconds datagrams, then the flood ends by itself\n"
    "  --flood-from A.B.C.D/LEN     the flood's sources, every address of the range (default\n"
    "                               127.250.0.0/24); local addresses, as for --answer\n"
    "  --flood-seconds S            the flood's length (default 5)\n";

struct Range {
  uint32_t first, last;  // host order
  uint32_t mask;         // for mask replies
  bool Contains(uint32_t a) const { return a >= first && a <= last; }
  std::optional<uint16_t> identifier = {};  // of mask replies; the request's when not given
  uint32_t source = 0;                      // the forged source of an answer or a mask reply
};

struct Config {
  std::vector<Range> answer;
  std::vector<Range> masks;
  std::vector<Range> answer_from;
  std::vector<Range> mask_from;    // every request is also answered from each source
  std::vector<Range> unsolicited;  // replies sent unasked, from each source
  std::string payload = "VORAD printer";
  int delay_ms = 0;
  int lose_first = 0;
  bool twice = false;
  uint16_t port = 9200;
  double duration = 0;
  int unsolicited_every_ms = 5;
  double unsolicited_seconds = 30;
  double flood_rate = 0;
  Range flood_from = {0x7FFA0000, 0x7FFA00FF, 0};
  double flood_seconds = 5;
};

volatile sig_atomic_t g_stop = 0;

[[noreturn]] void Usage(const std::string& error) {
  std::fprintf(stderr, "vorad-printer-sim: %s\n\n%s", error.c_str(), kUsage);
  std::exit(2);
}

uint32_t ParseAddress(const std::string& text) {
  in_addr a;
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) Usage("bad address: " + text);
  return ntohl(a.s_addr);
}

Range ParseRange(const std::string& text) {
  std::size_t slash = text.find('/');
  uint32_t address = ParseAddress(text.substr(0, slash));
  if (slash == std::string::npos) return {address, address, 0};
  int length = std::atoi(text.c_str() + slash + 1);
  if (length < 8 || length > 32) Usage("bad prefix length: " + text);
  uint32_t mask = length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
  return {address & mask, (address & mask) | ~mask, 0};
}

// "MASK[@ID]" into the range's mask and identifier.
void ParseMaskReply(const std::string& text, Range* r) {
  std::size_t at = text.find('@');
  r->mask = ParseAddress(text.substr(0, at));
  if (at == std::string::npos) return;
  char* end = nullptr;
  unsigned long id = std::strtoul(text.c_str() + at + 1, &end, 10);
  if (at + 1 == text.size() || *end || id > 65535) Usage("bad identifier: " + text);
  r->identifier = static_cast<uint16_t>(id);
}

// "LEFT=RIGHT", both parts present.
std::pair<std::string, std::string> SplitPair(const std::string& option, const std::string& text,
                                              const char* form) {
  std::size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    Usage(option + " needs " + form);
  }
  return {text.substr(0, eq), text.substr(eq + 1)};
}

double ParsePositive(const std::string& option, const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end || !(v > 0)) Usage(option + " needs a positive number");
  return v;
}

Config Parse(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--version" || arg == "-V") {
      std::printf("vorad-printer-sim %s (VORAD32 %s)\n", VORAD_VERSION, VORAD_VERSION);
      std::exit(0);
    } else if (arg == "--answer") {
      c.answer.push_back(ParseRange(value()));
    } else if (arg == "--mask") {
      std::string v = value();
      std::size_t eq = v.find('=');
      if (eq == std::string::npos) Usage("--mask needs ADDRESS=MASK");
      Range r = ParseRange(v.substr(0, eq));
      ParseMaskReply(v.substr(eq + 1), &r);
      c.masks.push_back(r);
    } else if (arg == "--answer-from") {
      auto [to, from] = SplitPair(arg, value(), "TO=FROM");
      Range r = ParseRange(to);
      r.source = ParseAddress(from);
      c.answer_from.push_back(r);
    } else if (arg == "--mask-from" || arg == "--unsolicited-mask") {
      auto [source, mask] = SplitPair(arg, value(), "SOURCE=MASK[@ID]");
      Range r = {0, 0xFFFFFFFFu, 0};
      r.source = ParseAddress(source);
      ParseMaskReply(mask, &r);
      (arg == "--mask-from" ? c.mask_from : c.unsolicited).push_back(r);
    } else if (arg == "--unsolicited-every") {
      c.unsolicited_every_ms = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--unsolicited-seconds") {
      c.unsolicited_seconds = ParsePositive(arg, value());
    } else if (arg == "--flood") {
      c.flood_rate = ParsePositive(arg, value());
    } else if (arg == "--flood-from") {
      c.flood_from = ParseRange(value());
    } else if (arg == "--flood-seconds") {
      c.flood_seconds = ParsePositive(arg, value());
    } else if (arg == "--payload") {
      c.payload = value();
    } else if (arg == "--long") {
      c.payload.assign(static_cast<std::size_t>(std::atoi(value().c_str())), 'L');
    } else if (arg == "--delay") {
      c.delay_ms = std::atoi(value().c_str());
    } else if (arg == "--lose-first") {
      c.lose_first = std::atoi(value().c_str());
    } else if (arg == "--double") {
      c.twice = true;
    } else if (arg == "--port") {
      c.port = static_cast<uint16_t>(std::atoi(value().c_str()));
    } else if (arg == "--duration") {
      c.duration = std::atof(value().c_str());
    } else {
      Usage("unknown option " + arg);
    }
  }
  return c;
}

std::string Dotted(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                a & 255);
  return text;
}

uint16_t Checksum(const uint8_t* data, std::size_t length) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += uint32_t{data[i]} << 8 | data[i + 1];
  if (length & 1) sum += uint32_t{data[length - 1]} << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// A message header over one buffer, an address and a control area.
msghdr Message(sockaddr_in* address, iovec* io, void* control, std::size_t control_size) {
  msghdr m = {};
  m.msg_name = address;
  m.msg_namelen = sizeof(*address);
  m.msg_iov = io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = control_size;
  return m;
}

struct Answer {
  std::chrono::steady_clock::time_point due;
  uint32_t from, to;  // host order
  uint16_t to_port;
};

using Clock = std::chrono::steady_clock;

// Milliseconds from now to `due`, at least 1 and at most `cap`: a poll timeout that wakes the
// loop for its next deadline without spinning.
int MillisecondsUntil(Clock::time_point due, Clock::time_point now, int cap) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
  return static_cast<int>(std::clamp<long long>(ms, 1, cap));
}

class Simulator {
 public:
  explicit Simulator(Config config) : config_(std::move(config)) {}

  int Run() {
    if (!Listen()) return 1;
    // Mask requests are seen on a raw ICMP socket and answered through a raw IP socket, so
    // that the reply comes from the probed address.
    icmp_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    const bool masks =
        !config_.masks.empty() || !config_.mask_from.empty() || !config_.unsolicited.empty();
    if ((icmp_ < 0 || raw_ < 0) && masks) {
      std::fprintf(stderr, "vorad-printer-sim: no raw socket: mask requests are not answered\n");
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || !Watch(udp_, kSilent) || (icmp_ >= 0 && !Watch(icmp_, kIcmp))) {
      std::perror("vorad-printer-sim: epoll");
      return 1;
    }
    for (std::size_t i = 0; i < played_.size(); ++i) {
      if (!Watch(played_[i].socket, static_cast<uint32_t>(i))) {
        std::perror("vorad-printer-sim: epoll");
        return 1;
      }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const auto start = Clock::now();
    while (!g_stop) {
      auto now = Clock::now();
      if (config_.duration > 0 &&
          std::chrono::duration<double>(now - start).count() >= config_.duration) {
        break;
      }
      SendDue(now);
      SendUnsolicited(now);
      SendFlood(now);
      epoll_event events[64];
      const int ready = epoll_wait(epoll_, events, 64, NextTimeout(Clock::now()));
      for (int i = 0; i < ready; ++i) {
        const uint32_t which = events[i].data.u32;
        if (which == kIcmp) {
          ReadIcmp();
        } else if (which == kSilent) {
          ReadProbes(udp_, std::nullopt);
        } else {
          ReadProbes(played_[which].socket, played_[which].address);
        }
      }
    }
    for (const auto& [address, count] : probes_) {
      std::printf("probes %s %d\n", Dotted(address).c_str(), count);
    }
    for (const auto& [address, count] : mask_requests_) {
      std::printf("mask-requests %s %d\n", Dotted(address).c_str(), count);
    }
    for (const auto& [address, count] : forged_masks_) {
      std::printf("forged-masks %s %d\n", Dotted(address).c_str(), count);
    }
    for (const auto& [address, count] : unsolicited_masks_) {
      std::printf("unsolicited-masks %s %d\n", Dotted(address).c_str(), count);
    }
    if (config_.flood_rate > 0) {
      const Range& r = config_.flood_from;
      std::printf("flood %s/%d %llu\n", Dotted(r.first).c_str(), PrefixLength(r),
                  static_cast<unsigned long long>(flood_sent_ - flood_refused_));
    }
    std::fflush(stdout);
    return 0;
  }

 private:
  // One address that the simulator answers, on a socket bound to it alone.
  struct Played {
    uint32_t address;
    int socket;
  };
  static constexpr uint32_t kSilent = 0xFFFFFFFFu, kIcmp = 0xFFFFFFFEu;
  // More addresses than a simulator ever needs, and within what descriptors can hold.
  static constexpr uint64_t kMostPlayed = 1u << 18;

  static std::string Where(uint32_t address, uint16_t port) {
    return Dotted(address) + ":" + std::to_string(port);
  }

  // Every address of the ranges, each once, in order.
  static std::vector<uint32_t> Addresses(const std::vector<const std::vector<Range>*>& lists) {
    std::vector<uint32_t> addresses;
    for (const std::vector<Range>* list : lists) {
      for (const Range& r : *list) {
        for (uint64_t a = r.first; a <= r.last; ++a) addresses.push_back(static_cast<uint32_t>(a));
      }
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
  }

  static uint64_t RangeSizes(const std::vector<Range>& list) {
    uint64_t n = 0;
    for (const Range& r : list) n += uint64_t{r.last} - r.first + 1;
    return n;
  }

  // Takes the namespace-wide name of what it plays: an abstract socket name lives in the network
  // namespace, is held by one socket at a time and goes when the simulator ends, however it ends.
  // 0, or the error: EADDRINUSE when another simulator holds the name.
  int Claim(const std::string& name) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = "vorad-printer-sim " + name;
    std::memcpy(address.sun_path + 1, path.data(),
                std::min(path.size(), sizeof(address.sun_path) - 1));
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    claims_.push_back(fd);
    return 0;
  }

  // Claims the name, or says why not: `what` names the address and what is played on it.
  bool ClaimOrSay(const std::string& name, const std::string& what) {
    const int error = Claim(name);
    if (error == EADDRINUSE) {
      std::fprintf(stderr, "vorad-printer-sim: %s is played by another simulator\n", what.c_str());
    } else if (error != 0) {
      std::fprintf(stderr, "vorad-printer-sim: cannot claim %s: %s\n", what.c_str(),
                   std::strerror(error));
    }
    return error == 0;
  }

  // A UDP socket on the address and the probe port. Every simulator's sockets allow the others
  // beside them, so that each simulator's socket for its silent addresses can share the port;
  // the claims keep the addresses that they answer apart.
  int BindUdp(uint32_t address) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(config_.port);
    local.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }

  // Claims and binds what it plays, then the port on every other address; false, with a message
  // that names the address, when one is taken or cannot be bound.
  bool Listen() {
    if (RangeSizes(config_.answer) + RangeSizes(config_.answer_from) > kMostPlayed ||
        RangeSizes(config_.masks) > kMostPlayed) {
      std::fprintf(stderr, "vorad-printer-sim: more than %llu addresses to play\n",
                   static_cast<unsigned long long>(kMostPlayed));
      return false;
    }
    const std::vector<uint32_t> answered = Addresses({&config_.answer, &config_.answer_from});
    const std::vector<uint32_t> masked = Addresses({&config_.masks});
    // Two descriptors for each answered address, one for each masked one, a few of its own.
    const uint64_t needed = 2 * uint64_t{answered.size()} + masked.size() + 16;
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < needed) {
      limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, needed);
      setrlimit(RLIMIT_NOFILE, &limit);
      getrlimit(RLIMIT_NOFILE, &limit);
      if (limit.rlim_cur < needed) {
        std::fprintf(stderr,
                     "vorad-printer-sim: %zu addresses to answer and %zu to mask need %llu "
                     "descriptors; the limit is %llu\n",
                     answered.size(), masked.size(), static_cast<unsigned long long>(needed),
                     static_cast<unsigned long long>(limit.rlim_cur));
        return false;
      }
    }
    for (uint32_t a : masked) {
      if (!ClaimOrSay("mask " + Dotted(a), Dotted(a) + " (its mask requests)")) return false;
    }
    for (uint32_t a : answered) {
      const std::string where = Where(a, config_.port);
      if (!ClaimOrSay("udp " + where, where)) return false;
      const int fd = BindUdp(a);
      if (fd < 0) {
        std::fprintf(stderr, "vorad-printer-sim: cannot bind %s: %s\n", where.c_str(),
                     std::strerror(errno));
        return false;
      }
      played_.push_back({a, fd});
    }
    udp_ = BindUdp(INADDR_ANY);
    if (udp_ < 0) {
      std::fprintf(stderr, "vorad-printer-sim: cannot bind %s: %s\n",
                   Where(INADDR_ANY, config_.port).c_str(), std::strerror(errno));
      return false;
    }
    return true;
  }

  bool Watch(int fd, uint32_t which) {
    epoll_event e = {};
    e.events = EPOLLIN;
    e.data.u32 = which;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) == 0;
  }

  static int PrefixLength(const Range& r) {
    int length = 32;
    for (uint64_t size = uint64_t{r.last} - r.first + 1; size > 1; size >>= 1) --length;
    return length;
  }

  bool Answers(uint32_t address) const {
    for (const Range& r : config_.answer) {
      if (r.Contains(address)) return true;
    }
    return false;
  }

  const Range* MaskFor(uint32_t address) const {
    for (const Range& r : config_.masks) {
      if (r.Contains(address)) return &r;
    }
    return nullptr;
  }

  // The poll timeout: the next answer, unsolicited reply or flood tick, else 100 ms.
  int NextTimeout(Clock::time_point now) const {
    int timeout = 100;
    if (!pending_.empty()) timeout = MillisecondsUntil(pending_.front().due, now, timeout);
    if (UnsolicitedActive(now)) timeout = MillisecondsUntil(next_unsolicited_, now, timeout);
    if (FloodActive(now)) timeout = 1;
    return timeout;
  }

  // The first packet from the library tells where its host is.
  void LearnHost(uint32_t address, Clock::time_point now) {
    if (host_) return;
    host_ = address;
    unsolicited_start_ = next_unsolicited_ = now;
  }

  // Reads what the socket holds, a bounded batch at a time; `bound` is the address that the
  // socket plays, or none for the silent addresses' socket.
  void ReadProbes(int fd, std::optional<uint32_t> bound) {
    for (int i = 0; i < 64; ++i) {
      char data[2048];
      char control[256];
      sockaddr_in from = {};
      iovec io = {data, sizeof(data)};
      msghdr m = Message(&from, &io, control, sizeof(control));
      if (recvmsg(fd, &m, MSG_DONTWAIT) < 0) return;
      uint32_t to = bound.value_or(0);
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c && !bound; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          in_pktinfo info;
          std::memcpy(&info, CMSG_DATA(c), sizeof(info));
          to = ntohl(info.ipi_addr.s_addr);
        }
      }
      TakeProbe(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), to);
    }
  }

  void TakeProbe(uint32_t library, uint16_t library_port, uint32_t to) {
    const auto now = Clock::now();
    LearnHost(library, now);
    // The flood follows the socket of the latest probe: a new search's socket gets it too.
    flood_to_ = library;
    flood_port_ = library_port;
    if (config_.flood_rate > 0 && !flood_started_) {
      flood_started_ = true;
      flood_start_ = now;
    }
    int seen = ++probes_[to];
    if (seen <= config_.lose_first) return;
    const auto due = now + std::chrono::milliseconds(config_.delay_ms);
    std::vector<uint32_t> sources;
    if (Answers(to)) sources.push_back(to);
    for (const Range& r : config_.answer_from) {
      if (r.Contains(to)) sources.push_back(r.source);
    }
    for (uint32_t source : sources) {
      Answer a = {due, source, library, library_port};
      pending_.push_back(a);
      if (config_.twice) pending_.push_back(a);
    }
  }

  // Sends one datagram of the payload from `from`, chosen with IP_PKTINFO, which works for any
  // local address.
  bool SendAnswer(uint32_t from, uint32_t to, uint16_t to_port) {
    sockaddr_in dest = {};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(to_port);
    dest.sin_addr.s_addr = htonl(to);
    iovec io = {const_cast<char*>(config_.payload.data()), config_.payload.size()};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr m = Message(&dest, &io, control, sizeof(control));
    SetSource(&m, from);
    return sendmsg(udp_, &m, 0) >= 0;
  }

  static void SetSource(msghdr* m, uint32_t from) {
    cmsghdr* c = CMSG_FIRSTHDR(m);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info = {};
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(c), &info, sizeof(info));
  }

  void SendDue(Clock::time_point now) {
    while (!pending_.empty() && pending_.front().due <= now) {
      const Answer a = pending_.front();
      pending_.pop_front();
      SendAnswer(a.from, a.to, a.to_port);
    }
  }

  bool FloodActive(Clock::time_point now) const {
    return flood_started_ && flood_sent_ < FloodTotal() &&
           std::chrono::duration<double>(now - flood_start_).count() < config_.flood_seconds;
  }

  uint64_t FloodTotal() const {
    return static_cast<uint64_t>(config_.flood_rate * config_.flood_seconds);
  }

  // Sends what the rate allows by now, in batches; a full socket buffer leaves the rest to the
  // next tick, and the flood's time limit ends it even when it fell behind.
  void SendFlood(Clock::time_point now) {
    if (!FloodActive(now)) return;
    constexpr std::size_t kBatch = 256;
    const double elapsed = std::chrono::duration<double>(now - flood_start_).count();
    const uint64_t due =
        std::min(FloodTotal(), static_cast<uint64_t>(config_.flood_rate * elapsed) + 1);
    uint64_t left = std::min<uint64_t>(due - std::min(due, flood_sent_), 16 * kBatch);
    const uint64_t sources = uint64_t{config_.flood_from.last} - config_.flood_from.first + 1;
    sockaddr_in dest = {};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(flood_port_);
    dest.sin_addr.s_addr = htonl(flood_to_);
    mmsghdr messages[kBatch];
    iovec io[kBatch];
    char control[kBatch][CMSG_SPACE(sizeof(in_pktinfo))];
    while (left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, kBatch));
      for (std::size_t i = 0; i < n; ++i) {
        io[i] = {const_cast<char*>(config_.payload.data()), config_.payload.size()};
        std::memset(control[i], 0, sizeof(control[i]));
        messages[i] = {};
        messages[i].msg_hdr = Message(&dest, &io[i], control[i], sizeof(control[i]));
        const uint32_t source =
            config_.flood_from.first + static_cast<uint32_t>((flood_sent_ + i) % sources);
        SetSource(&messages[i].msg_hdr, source);
      }
      int sent = sendmmsg(udp_, messages, static_cast<unsigned>(n), MSG_DONTWAIT);
      if (sent < 0 && (errno == EAGAIN || errno == ENOBUFS)) return;
      // A source that cannot send (the range's broadcast address) is passed over.
      const uint64_t done = sent < 0 ? 1 : static_cast<uint64_t>(sent);
      flood_sent_ += done;
      left -= done;
      if (sent < 0) ++flood_refused_;
    }
  }

  bool UnsolicitedActive(Clock::time_point now) const {
    return host_ && !config_.unsolicited.empty() && raw_ >= 0 &&
           std::chrono::duration<double>(now - unsolicited_start_).count() <
               config_.unsolicited_seconds;
  }

  void SendUnsolicited(Clock::time_point now) {
    if (!UnsolicitedActive(now) || now < next_unsolicited_) return;
    next_unsolicited_ = now + std::chrono::milliseconds(config_.unsolicited_every_ms);
    const uint16_t guess = static_cast<uint16_t>(unsolicited_round_ % 16 + 1);
    for (const Range& r : config_.unsolicited) {
      if (SendMaskReply(r.source, *host_, r.identifier.value_or(guess),
                        static_cast<uint16_t>(unsolicited_round_), r.mask)) {
        ++unsolicited_masks_[r.source];
      }
    }
    ++unsolicited_round_;
  }

  // An ICMP address-mask reply (type 18) from `from`, whatever address that is, through the raw
  // IP socket, which takes the header as given.
  bool SendMaskReply(uint32_t from, uint32_t to, uint16_t identifier, uint16_t sequence,
                     uint32_t mask) {
    uint8_t reply[20 + 12] = {};
    reply[0] = 0x45;
    reply[8] = 64;  // time to live
    reply[9] = IPPROTO_ICMP;
    const uint32_t net_from = htonl(from), net_to = htonl(to);
    std::memcpy(reply + 12, &net_from, 4);
    std::memcpy(reply + 16, &net_to, 4);
    uint8_t* icmp = reply + 20;
    icmp[0] = 18;
    icmp[4] = static_cast<uint8_t>(identifier >> 8);
    icmp[5] = static_cast<uint8_t>(identifier);
    icmp[6] = static_cast<uint8_t>(sequence >> 8);
    icmp[7] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) icmp[8 + i] = static_cast<uint8_t>(mask >> (24 - 8 * i));
    uint16_t sum = Checksum(icmp, 12);
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
    sockaddr_in dest = {};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = net_to;
    return sendto(raw_, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&dest),
                  sizeof(dest)) == static_cast<ssize_t>(sizeof(reply));
  }

  void ReadIcmp() {
    uint8_t data[2048];
    ssize_t n = recv(icmp_, data, sizeof(data), 0);
    if (n < 20 || (data[0] >> 4) != 4) return;
    std::size_t header = std::size_t{data[0] & 0x0Fu} * 4;
    if (static_cast<std::size_t>(n) < header + 12 || data[header] != 17) return;
    uint32_t src, dst;
    std::memcpy(&src, data + 12, 4);
    std::memcpy(&dst, data + 16, 4);
    src = ntohl(src);
    dst = ntohl(dst);
    LearnHost(src, Clock::now());
    ++mask_requests_[dst];
    if (raw_ < 0) return;
    const uint16_t identifier = static_cast<uint16_t>(data[header + 4] << 8 | data[header + 5]);
    const uint16_t sequence = static_cast<uint16_t>(data[header + 6] << 8 | data[header + 7]);
    if (const Range* r = MaskFor(dst)) {
      SendMaskReply(dst, src, r->identifier.value_or(identifier), sequence, r->mask);
    }
    for (const Range& r : config_.mask_from) {
      if (SendMaskReply(r.source, src, r.identifier.value_or(identifier), sequence, r.mask)) {
        ++forged_masks_[r.source];
      }
    }
  }

  Config config_;
  int udp_ = -1, icmp_ = -1, raw_ = -1, epoll_ = -1;  // udp_: the silent addresses' socket
  std::vector<Played> played_;
  std::vector<int> claims_;
  std::deque<Answer> pending_;
  std::map<uint32_t, int> probes_;
  std::map<uint32_t, int> mask_requests_;
  std::map<uint32_t, int> forged_masks_;
  std::map<uint32_t, int> unsolicited_masks_;
  std::optional<uint32_t> host_;  // the library's host, from its first packet
  Clock::time_point unsolicited_start_, next_unsolicited_;
  uint32_t unsolicited_round_ = 0;
  bool flood_started_ = false;
  Clock::time_point flood_start_;
  uint64_t flood_sent_ = 0;     // datagrams of the flood passed, sent or refused
  uint64_t flood_refused_ = 0;  // ... of which the system refused to send
  uint32_t flood_to_ = 0;
  uint16_t flood_port_ = 0;
};

void OnSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  Config config = Parse(argc, argv);
  struct sigaction stop = {};
  stop.sa_handler = OnSignal;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  return Simulator(std::move(config)).Run();
}
