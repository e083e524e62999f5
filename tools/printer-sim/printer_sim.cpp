// vorad-printer-sim: network printers as the library sees them. Answers the UDP probe on chosen
// addresses and ICMP address-mask requests with a chosen mask, and counts what it receives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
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
    "  --answer A.B.C.D[/LEN]       answer probes to this address or range (repeatable)\n"
    "  --mask A.B.C.D[/LEN]=M.M.M.M answer mask requests to these addresses with the mask\n"
    "                               (repeatable; needs raw sockets, i.e. root or CAP_NET_RAW)\n"
    "  --payload TEXT               the answer's payload (default \"VORAD printer\")\n"
    "  --long BYTES                 answer with a payload of this many bytes instead\n"
    "  --delay MS                   wait this long before each answer\n"
    "  --lose-first K               leave the first K probes to each address unanswered\n"
    "  --double                     answer every probe twice\n"
    "  --port PORT                  the probe port (default 9200)\n"
    "  --duration SECONDS           stop after this long (default: until SIGINT or SIGTERM)\n"
    "  -V, --version                the version\n"
    "  --help                       this text\n";

struct Range {
  uint32_t first, last;  // host order
  uint32_t mask;         // for mask replies
  bool Contains(uint32_t a) const { return a >= first && a <= last; }
};

struct Config {
  std::vector<Range> answer;
  std::vector<Range> masks;
  std::string payload = "VORAD printer";
  int delay_ms = 0;
  int lose_first = 0;
  bool twice = false;
  uint16_t port = 9200;
  double duration = 0;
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
      r.mask = ParseAddress(v.substr(eq + 1));
      c.masks.push_back(r);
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

class Simulator {
 public:
  explicit Simulator(Config config) : config_(std::move(config)) {}

  int Run() {
    udp_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(udp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(udp_, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(config_.port);
    if (bind(udp_, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
      std::perror("vorad-printer-sim: bind");
      return 1;
    }
    // Mask requests are seen on a raw ICMP socket and answered through a raw IP socket, so
    // that the reply comes from the probed address.
    icmp_ = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    raw_ = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if ((icmp_ < 0 || raw_ < 0) && !config_.masks.empty()) {
      std::fprintf(stderr, "vorad-printer-sim: no raw socket: mask requests are not answered\n");
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
      auto now = std::chrono::steady_clock::now();
      if (config_.duration > 0 &&
          std::chrono::duration<double>(now - start).count() >= config_.duration) {
        break;
      }
      SendDue(now);
      pollfd fds[2] = {{udp_, POLLIN, 0}, {icmp_, POLLIN, 0}};
      int timeout = pending_.empty() ? 100 : 5;
      if (poll(fds, icmp_ >= 0 ? 2 : 1, timeout) <= 0) continue;
      if (fds[0].revents & POLLIN) ReadProbe();
      if (icmp_ >= 0 && (fds[1].revents & POLLIN)) ReadIcmp();
    }
    for (const auto& [address, count] : probes_) {
      std::printf("probes %s %d\n", Dotted(address).c_str(), count);
    }
    for (const auto& [address, count] : mask_requests_) {
      std::printf("mask-requests %s %d\n", Dotted(address).c_str(), count);
    }
    std::fflush(stdout);
    return 0;
  }

 private:
  bool Answers(uint32_t address) const {
    for (const Range& r : config_.answer) {
      if (r.Contains(address)) return true;
    }
    return false;
  }

  std::optional<uint32_t> MaskFor(uint32_t address) const {
    for (const Range& r : config_.masks) {
      if (r.Contains(address)) return r.mask;
    }
    return std::nullopt;
  }

  void ReadProbe() {
    char data[2048];
    char control[256];
    sockaddr_in from = {};
    iovec io = {data, sizeof(data)};
    msghdr m = Message(&from, &io, control, sizeof(control));
    if (recvmsg(udp_, &m, 0) < 0) return;
    uint32_t to = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info;
        std::memcpy(&info, CMSG_DATA(c), sizeof(info));
        to = ntohl(info.ipi_addr.s_addr);
      }
    }
    int seen = ++probes_[to];
    if (!Answers(to) || seen <= config_.lose_first) return;
    Answer a = {std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.delay_ms), to,
                ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    pending_.push_back(a);
    if (config_.twice) pending_.push_back(a);
  }

  void SendDue(std::chrono::steady_clock::time_point now) {
    while (!pending_.empty() && pending_.front().due <= now) {
      const Answer a = pending_.front();
      pending_.pop_front();
      sockaddr_in dest = {};
      dest.sin_family = AF_INET;
      dest.sin_port = htons(a.to_port);
      dest.sin_addr.s_addr = htonl(a.to);
      iovec io = {const_cast<char*>(config_.payload.data()), config_.payload.size()};
      char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
      msghdr m = Message(&dest, &io, control, sizeof(control));
      cmsghdr* c = CMSG_FIRSTHDR(&m);
      c->cmsg_level = IPPROTO_IP;
      c->cmsg_type = IP_PKTINFO;
      c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
      in_pktinfo info = {};
      info.ipi_spec_dst.s_addr = htonl(a.from);  // the answer comes from the probed address
      std::memcpy(CMSG_DATA(c), &info, sizeof(info));
      sendmsg(udp_, &m, 0);
    }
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
    ++mask_requests_[dst];
    std::optional<uint32_t> mask = MaskFor(dst);
    if (!mask || raw_ < 0) return;

    uint8_t reply[20 + 12] = {};
    reply[0] = 0x45;
    reply[8] = 64;  // time to live
    reply[9] = IPPROTO_ICMP;
    uint32_t from = htonl(dst), to = htonl(src);
    std::memcpy(reply + 12, &from, 4);
    std::memcpy(reply + 16, &to, 4);
    uint8_t* icmp = reply + 20;
    icmp[0] = 18;
    std::memcpy(icmp + 4, data + header + 4, 4);  // identifier and sequence of the request
    for (int i = 0; i < 4; ++i) icmp[8 + i] = static_cast<uint8_t>(*mask >> (24 - 8 * i));
    uint16_t sum = Checksum(icmp, 12);
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
    sockaddr_in dest = {};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = to;
    sendto(raw_, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&dest), sizeof(dest));
  }

  Config config_;
  int udp_ = -1, icmp_ = -1, raw_ = -1;
  std::deque<Answer> pending_;
  std::map<uint32_t, int> probes_;
  std::map<uint32_t, int> mask_requests_;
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
