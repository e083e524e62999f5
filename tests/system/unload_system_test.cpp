// A host unloads the library after Shutdown while name lookups still wait for a slow name server,
// and lives on past their late answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "system_fixture.h"

namespace vorad::system_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A name server on 127.0.0.1:53 that takes reverse (PTR) queries and holds every answer until
// it is told to send them: the lookups stay pending for exactly as long as the test wants.
// Other queries are refused at once.
class HeldNameServer {
 public:
  HeldNameServer() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~HeldNameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(socket_);
  }
  bool bound() const { return bound_; }

  // Waits for `count` reverse queries; false when they did not come within the limit.
  bool AwaitQueries(std::size_t count, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Queries() < count) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }
  std::size_t Queries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size() + answered_;
  }
  // Sends every held answer, and from now on answers at once.
  std::size_t Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    for (const Held& held : held_) Answer(held);
    answered_ += held_.size();
    held_.clear();
    return answered_;
  }

 private:
  struct Held {
    std::string query;  // the header and the question
    sockaddr_in from;
  };

  void Serve() {
    while (!stop_) {
      pollfd p = {socket_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      unsigned char bytes[512];
      sockaddr_in from = {};
      socklen_t length = sizeof(from);
      const ssize_t got =
          recvfrom(socket_, bytes, sizeof(bytes), 0, reinterpret_cast<sockaddr*>(&from), &length);
      // One question: its labels, the root label, then the type and the class.
      std::size_t end = 12;
      while (got > 12 && end < static_cast<std::size_t>(got) && bytes[end] != 0) {
        end += bytes[end] + 1u;
      }
      end += 1 + 4;
      if (got < 12 || end > static_cast<std::size_t>(got)) continue;
      Held held{std::string(reinterpret_cast<char*>(bytes), end), from};
      const bool reverse = bytes[end - 4] == 0 && bytes[end - 3] == 12;
      std::lock_guard<std::mutex> lock(mutex_);
      if (!reverse) {
        Refuse(held);
      } else if (released_) {
        Answer(held);
        ++answered_;
      } else {
        held_.push_back(held);
      }
    }
  }

  void Send(std::string reply, const sockaddr_in& to) {
    sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }
  void Refuse(const Held& held) {
    std::string reply = held.query;
    reply[2] = static_cast<char>(0x81);  // a response, recursion desired
    reply[3] = static_cast<char>(0x85);  // recursion available, refused
    Send(reply, held.from);
  }
  // One PTR record: "late.lab".
  void Answer(const Held& held) {
    std::string reply = held.query;
    reply[2] = static_cast<char>(0x81);
    reply[3] = static_cast<char>(0x80);
    reply.replace(6, 6, std::string("\x00\x01\x00\x00\x00\x00", 6));
    const char record[] = "\xC0\x0C\x00\x0C\x00\x01\x00\x00\x00\x3C\x00\x0A\x04late\x03lab\x00";
    reply.append(record, sizeof(record) - 1);
    Send(reply, held.from);
  }

  int socket_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Held> held_;
  std::size_t answered_ = 0;
  bool released_ = false;
};

// A program started with pipes on its standard input and output, spoken to line by line.
class Conversation {
 public:
  Conversation(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    pid_ = Spawn(argv, &from_, env, &to_);
  }
  ~Conversation() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }

  void Say(const std::string& line) {
    const std::string text = line + "\n";
    ssize_t ignored = write(to_, text.data(), text.size());
    (void)ignored;
  }
  // Reads lines until one equals `line`; false at the end of the output or the limit.
  bool Await(const std::string& line, seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (; seen_ < lines_.size(); ++seen_) {
        if (lines_[seen_] == line) {
          ++seen_;
          return true;
        }
      }
      if (!ReadSome(deadline)) return false;
    }
  }
  // Waits for the program's end: "exit N", "signal N", or "running" when it did not end in time.
  std::string Finish(seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (ReadSome(deadline)) {
    }
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) return "running";
      std::this_thread::sleep_for(milliseconds(10));
    }
    reaped_ = true;
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool ReadSome(Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p = {from_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
      char chunk[1024];
      const ssize_t n = read(from_, chunk, sizeof(chunk));
      if (n <= 0) return false;
      partial_.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
        std::string line = partial_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(line);
        partial_.erase(0, end + 1);
      }
      return true;
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int to_ = -1;
  int from_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
};

// Shutdown while the reverse lookups of three devices wait for the name server; the host then
// unloads the library, the answers come, and the lookups take them. The host must live on, and
// the library's image must be gone once the last of its threads has left it.
TEST_P(SearchTest, UnloadAfterShutdownWhileLookupsWaitForTheNameServer) {
  HeldNameServer names;
  ASSERT_TRUE(names.bound()) << "cannot take the name server's port";
  const std::vector<std::string> devices = {"127.87.0.5", "127.87.0.6", "127.87.0.7"};
  Simulator sim({"--answer", devices[0], "--answer", devices[1], "--answer", devices[2]});
  std::vector<std::string> argv = BuildProgram("tests/system/lookup_unload_host");
  argv.push_back(LibraryToLoad());
  for (const std::string& device : devices) argv.push_back("host:" + device);
  // The resolver waits long enough for the held answers. The library's process-wide objects
  // are never destroyed, since its threads may use them until the process ends; once its image
  // is gone, nothing the leak checker can see points at them any more.
  const char* asan = std::getenv("ASAN_OPTIONS");
  Conversation host(argv, {"RES_OPTIONS=timeout:25 attempts:1",
                           std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0"});

  ASSERT_TRUE(host.Await("searching", seconds(60))) << ::testing::PrintToString(host.lines());
  const bool queried = names.AwaitQueries(devices.size(), milliseconds(20000));
  host.Say("shutdown");
  ASSERT_TRUE(queried) << "the devices' reverse lookups did not reach the name server: "
                       << names.Queries() << " of " << devices.size();
  EXPECT_TRUE(host.Await("shutdown 1", seconds(30))) << ::testing::PrintToString(host.lines());
  EXPECT_TRUE(host.Await("search 1", seconds(30))) << "a search ended by Shutdown fails";
  ASSERT_TRUE(host.Await("unloaded", seconds(30))) << ::testing::PrintToString(host.lines());

  // The late answers, none of which was sent before the unload: the resolvers take them, and
  // their lookups end.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_GE(names.Release(), devices.size());
  host.Say("answered");
  EXPECT_TRUE(host.Await("mapped after the lookups: no", seconds(60)))
      << ::testing::PrintToString(host.lines());
  EXPECT_TRUE(host.Await("done", seconds(30)));
  EXPECT_EQ(host.Finish(seconds(30)), "exit 0") << ::testing::PrintToString(host.lines());
  sim.Stop();
}

}  // namespace
}  // namespace vorad::system_test
