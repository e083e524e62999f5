/*
 * Gives each system test a scratch directory and a host to run, and turns what the programs print
 * into values that tests can compare. SetUp chooses the paths and the command for the native or
 * the Wine build; Search, Scan and Example only put arguments together and pass them to Run, which
 * starts the program through Spawn, reads its pipe through ReadAll and sorts the lines by their
 * first word. Simulators and name servers run as background processes: the constructor waits for a
 * marker in the output, and Stop ends them and returns the rest of it. TearDown ends the Wine
 * server before it deletes the scratch directory.
 */
#include "system_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vorad::system_test {

namespace {

// An unset variable and an empty one give the same result.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reads until end of file, the deadline, or (when `pid` is given) a while after the process has
// ended: programs that it started (a Wine server) may hold the pipe open.
std::string ReadAll(int fd, std::chrono::steady_clock::time_point deadline, pid_t pid = -1,
                    int* status = nullptr) {
  std::string text;
  char chunk[4096];
  bool ended = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p = {fd, POLLIN, 0};
    // Waits 100 ms at most, so that the process is checked regularly even if the pipe stays open
    // and silent.
    int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
    if (ready > 0) {
      ssize_t n = read(fd, chunk, sizeof(chunk));
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    // Tested before waitpid, so after the process is found ended one more poll must stay silent
    // before reading stops; output still in the pipe is not lost.
    if (ended) break;  // a quiet moment after the end: everything has been read
    // This reaps the process and stores its status. A later waitpid for the same pid then fails
    // with -1 and leaves that status as it is.
    if (pid > 0 && waitpid(pid, status, WNOHANG) == pid) ended = true;
  }
  return text;
}

// Drops the CR that Windows programs put before the line feed, so that both hosts' lines compare
// equal. A last line without a line feed is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace

// Returns the child's pid, or -1 if no pipe could be made. The caller must close *out, and *in if
// it asked for one, and must reap the child. Only standard output is captured; standard error
// stays the test's own.
int Spawn(const std::vector<std::string>& argv, int* out, const std::vector<std::string>& env,
          int* in) {
  int out_fds[2], in_fds[2] = {-1, -1};
  if (pipe(out_fds) != 0) return -1;
  if (in && pipe(in_fds) != 0) {
    close(out_fds[0]);
    close(out_fds[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fds[1], 1);
    if (in) dup2(in_fds[0], 0);
    // After dup2 the originals must go: a child that kept the write end of its own input would
    // never see that input end. Without an input pipe those two are -1 and are skipped.
    for (int fd : {out_fds[0], out_fds[1], in_fds[0], in_fds[1]}) {
      if (fd >= 0) close(fd);
    }
    // putenv keeps the pointer itself, so each entry needs a copy that is not freed.
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if the program could not be started. _exit skips the exit handlers and stdio
    // buffers that the child inherited from the test process.
    _exit(127);
  }
  // While the parent held this write end, reading *out would never reach end of file.
  close(out_fds[1]);
  *out = out_fds[0];
  if (in) {
    close(in_fds[0]);
    *in = in_fds[1];
  }
  return pid;
}

bool HostRun::Has(const std::string& line) const {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// Compares with the whole logged text, not a part of it; the time has been cut off by Run.
bool HostRun::Logged(const std::string& text) const {
  for (const std::string& l : log) {
    if (l == text) return true;
  }
  return false;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& ready_marker) {
  pid_ = Spawn(argv, &out_);
  // Read one byte at a time up to the marker's line, so that nothing after it is consumed.
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    if (read(out_, &c, 1) != 1) break;
    seen += c;
    // Waits for the line's end as well as the marker, so that no remainder of that line is left
    // for Stop to return.
    if (c == '\n' && seen.find(ready_marker) != std::string::npos) return;
  }
  // A constructor cannot use ASSERT, so the failure is recorded and the test goes on; Stop still
  // cleans up.
  ADD_FAILURE() << argv[0] << " did not start: " << seen;
}

BackgroundProcess::~BackgroundProcess() {
  Stop();
}

// Reads before it waits, because a process that still has much to print would block on a full pipe
// and never end. After the first call pid_ is -1, so a second call, or the destructor after an
// explicit Stop, does nothing and gets an empty text.
std::string BackgroundProcess::Stop() {
  if (pid_ < 0) return "";
  kill(pid_, SIGTERM);
  std::string text = ReadAll(out_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  waitpid(pid_, nullptr, 0);
  close(out_);
  pid_ = -1;
  return text;
}

Simulator::Simulator(const std::vector<std::string>& args)
    : process_(
          [&] {
            std::vector<std::string> argv = {VORAD_PRINTER_SIM};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          "ready") {}

std::map<std::string, int> Simulator::Stop() {
  std::map<std::string, int> counts;
  for (const std::string& line : Lines(process_.Stop())) {
    std::istringstream in(line);
    std::string kind, address;
    int n = 0;
    if (in >> kind >> address >> n) counts[kind + " " + address] = n;
  }
  return counts;
}

NameServer::NameServer(const std::vector<std::string>& records)
    : process_(
          [&] {
            // With exec the shell is replaced by dnsmasq, so Stop's SIGTERM reaches the server
            // itself. Its log goes to standard error, and 2>&1 brings that into the pipe where
            // "started" is awaited. Each record is put in single quotes and so must not contain
            // one.
            std::string command =
                "exec dnsmasq --keep-in-foreground --log-facility=- --conf-file=/dev/null "
                "--no-resolv --no-hosts --no-poll --user=root --listen-address=127.0.0.1 "
                "--bind-interfaces --port=53 --pid-file=";
            for (const std::string& r : records) command += " '" + r + "'";
            return std::vector<std::string>{"sh", "-c", command + " 2>&1"};
          }(),
          "started") {}

// Holds port 53 on the loopback address and never reads from it. Queries therefore get no reply at
// all, whereas a closed port would be refused at once.
SilentNameServer::SilentNameServer() {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0)
      << "cannot take the name server's port";
}

SilentNameServer::~SilentNameServer() {
  close(socket_);
}

// Counts the matching keys and not their values: two addresses probed three times each give 2. An
// entry whose value is 0 counts too.
int CountWithPrefix(const std::map<std::string, int>& counts, const std::string& prefix) {
  int n = 0;
  for (const auto& [key, count] : counts) n += key.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

bool InOwnNamespace() {
  return !Env("VORAD_TEST_NETNS").empty();
}

std::string HostName(Host host) {
  return host == Host::kNative ? "Native" : "Wine";
}

// A skip for want of a namespace leaves scratch_ empty and TearDown has nothing to do; the later
// skip for Wine comes after the directory exists, and TearDown removes it.
void SearchTest::SetUp() {
  // Outside a namespace of its own the search would look the local host's name up, and a name
  // that no local file answers goes to the machine's name server.
  if (!InOwnNamespace()) {
    GTEST_SKIP() << "needs root: searches run only inside a network namespace of the test's own";
  }
  // In the build tree, on the file system of the Wine prefix that a scenario may share.
  std::string pattern = std::string(VORAD_NATIVE_BUILD) + "/tests/system/scratch-XXXXXX";
  // mkdtemp replaces the six X in place, so the pattern holds the real path afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  scratch_ = pattern;
  if (GetParam() == Host::kNative) {
    build_ = VORAD_NATIVE_BUILD;
    command_ = {VORAD_SEARCH_HOST};
    // Set in the test process itself, from which every program started later inherits it.
    setenv("VORAD32_LOG_DIR", scratch_.c_str(), 1);
    setenv("VORAD32_REGISTRY", (scratch_ + "/registry").c_str(), 1);
    log_path_ = scratch_ + "/VorAD32.log";
  } else {
    const std::string win32 = VORAD_WIN32_BUILD;
    const std::string exe = win32 + "/tests/system/search_host.exe";
    const std::string prefix = win32 + "/wine-prefix";
    if (access(exe.c_str(), R_OK) != 0 || access((prefix + "/.vorad-ready").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "the Windows build and its Wine prefix are not at " << win32
                   << " (build and test the win32 preset first)";
    }
    // A prefix of the namespace's own: its Wine server, and so its sockets, live in here. The
    // system DLLs, which nothing writes, are shared with the template through hard links.
    wine_prefix_ = scratch_ + "/prefix";
    const std::string dlls = "drive_c/windows/system32";
    // The first copy leaves out system32, which is then hard-linked from the template. If linking
    // fails, as it does across file systems, cp -a makes a real copy instead.
    ASSERT_EQ(Shell("mkdir -p '" + wine_prefix_ + "' && tar -C '" + prefix + "' --exclude=./" +
                    dlls + " -cf - . | tar -C '" + wine_prefix_ + "' -xf - && { cp -al '" + prefix +
                    "/" + dlls + "' '" + wine_prefix_ + "/" + dlls + "' 2>/dev/null || cp -a '" +
                    prefix + "/" + dlls + "' '" + wine_prefix_ + "/" + dlls + "'; }"),
              0);
    // Goes in front of every program run under Wine. It stays empty for the native host, so the
    // same code builds both commands.
    runner_ = {VORAD_WINE_RUN, wine_prefix_};
    build_ = win32;
    command_ = {VORAD_WINE_RUN, wine_prefix_, exe};
    // The path as the Windows program sees it, since the host opens the file itself; it lies
    // inside this test's prefix.
    log_path_ = "C:\\VorAD32.log";
  }
}

void SearchTest::TearDown() {
  if (!wine_prefix_.empty()) {
    // The server works on files in the prefix, so it must end before the directory is removed.
    Shell("WINEPREFIX='" + wine_prefix_ + "' wineserver -k >/dev/null 2>&1");
  }
  if (!scratch_.empty()) Shell("rm -rf '" + scratch_ + "'");
}

// Must be called before the search that is to see the name. In the native registry a key is a
// directory and a value a file in it, here the name with a closing zero byte; under Wine the reg
// tool writes the value.
void SearchTest::SetCommunityName(const std::string& name) {
  if (GetParam() == Host::kNative) {
    const std::string key = scratch_ + "/registry/SOFTWARE/Vorantu/Tarnwatch/RURAR";
    ASSERT_EQ(Shell("mkdir -p '" + key + "'"), 0);
    std::ofstream(key + "/DefaultCommunityName", std::ios::binary) << name << '\0';
  } else {
    ASSERT_EQ(Shell("'" VORAD_WINE_RUN "' '" + wine_prefix_ +
                    "' reg add 'HKLM\\SOFTWARE\\Vorantu\\Tarnwatch\\RURAR' /v "
                    "DefaultCommunityName /d '" +
                    name + "' /f >/dev/null 2>&1"),
              0);
  }
}

HostRun SearchTest::Search(const std::vector<std::string>& args, int timeout_seconds) {
  std::vector<std::string> argv = command_;
  argv.push_back("--log");
  argv.push_back(log_path_);
  argv.insert(argv.end(), args.begin(), args.end());
  // The -1 means that no signal is sent.
  return Run(argv, timeout_seconds, -1);
}

HostRun SearchTest::Scan(const std::vector<std::string>& args, int interrupt_after_ms,
                         int signal_number) {
  std::vector<std::string> argv = runner_;
  argv.push_back(build_ +
                 (GetParam() == Host::kNative ? "/tools/vorad-scan" : "/tools/vorad-scan.exe"));
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, 120, interrupt_after_ms, signal_number);
}

HostRun SearchTest::Example(const std::vector<std::string>& args) {
  std::vector<std::string> argv = runner_;
  argv.push_back(build_ + (GetParam() == Host::kNative ? "/examples/find_printers"
                                                       : "/examples/find_printers.exe"));
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, 120, -1);
}

// For tests that put the command into a shell line of their own: each part is in single quotes, so
// blanks in paths do no harm.
std::string SearchTest::ScanShellCommand() const {
  std::string command;
  for (const std::string& part : runner_) command += "'" + part + "' ";
  return command + "'" + build_ +
         (GetParam() == Host::kNative ? "/tools/vorad-scan'" : "/tools/vorad-scan.exe'");
}

std::vector<std::string> SearchTest::BuildProgram(const std::string& path) const {
  std::vector<std::string> argv = runner_;
  argv.push_back(build_ + "/" + path + (GetParam() == Host::kNative ? "" : ".exe"));
  return argv;
}

// The Windows name has no path, which leaves it to the loader's search order to find the library.
std::string SearchTest::LibraryToLoad() const {
  return GetParam() == Host::kNative ? VORAD_NATIVE_LIBRARY : "VORAD32.dll";
}

HostRun SearchTest::Run(std::vector<std::string> argv, int timeout_seconds, int interrupt_after_ms,
                        int signal_number) {
  HostRun run;
  int out = -1;
  pid_t pid = Spawn(argv, &out);
  int status = 0;
  std::string text;
  if (interrupt_after_ms >= 0) {
    // Called without a pid, so the child is not reaped here and its pid is still valid for the
    // kill, even if it has already ended.
    text = ReadAll(
        out, std::chrono::steady_clock::now() + std::chrono::milliseconds(interrupt_after_ms));
    kill(pid, signal_number);
  }
  text += ReadAll(out, std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds),
                  pid, &status);
  close(out);
  // The pipe's end comes a moment before the process can be reaped.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  // Only 0 means still running. If ReadAll has already reaped the child, the call gives -1, the
  // loop ends at once and the stored status is used.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end within " << timeout_seconds << " s";
      break;
    }
    usleep(10000);
  }
  // A program ended by a signal has no exit code and gives -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.lines = Lines(text);
  for (const std::string& line : run.lines) {
    // The offsets are the prefix lengths: "progress 40" gives 40, and a device keeps its text from
    // the address on. For the log, 14 is "log " with 4, the time with 8 and ": " with 2; a line no
    // longer than that gives an empty text instead of an exception.
    if (line.rfind("progress ", 0) == 0) run.progress.push_back(std::stoi(line.substr(9)));
    if (line.rfind("device ", 0) == 0) run.devices.push_back(line.substr(7));
    if (line.rfind("result ", 0) == 0) run.results.push_back(std::stoi(line.substr(7)));
    // "log HH:MM:SS: text"
    if (line.rfind("log ", 0) == 0) run.log.push_back(line.size() > 14 ? line.substr(14) : "");
  }
  return run;
}

}  // namespace vorad::system_test
