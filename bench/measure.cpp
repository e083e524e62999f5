// vorad_bench_measure: runs one program and measures it for the benchmark scripts.
//
//   vorad_bench_measure [--match PREFIX] [--output FILE] [--stamp] [--errors FILE]
//                       [--deadline SECONDS] -- PROGRAM ARGS...
//
// The program's standard output goes to FILE (or nowhere), with --stamp each line behind the
// seconds from the start at which it arrived; its standard error goes to the --errors FILE, or
// stays. At the end one line on standard output:
//   wall S last S matched N user S sys S rss_kb K threads T status X
// wall is the run's length; last is the moment of the last line starting with PREFIX (the last
// device found); user and sys are the program's CPU time and rss_kb its peak resident memory
// (from wait4, so descendants it waited for count too); threads is the highest thread count
// seen in /proc every few milliseconds; status is the exit status, or 128 + the signal, or
// "deadline" when it was killed after SECONDS.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Usage() {
  std::fprintf(stderr,
               "usage: vorad_bench_measure [--match PREFIX] [--output FILE] [--stamp] "
               "[--errors FILE] [--deadline SECONDS] -- PROGRAM ARGS...\n");
  return 2;
}

// The "Threads:" field of /proc/PID/status, or 0 once the process is gone.
int Threads(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  std::string match, output, errors;
  bool stamp = false;
  double deadline_seconds = 600;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--stamp") {
      stamp = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (arg == "--match") {
      match = argv[++i];
    } else if (arg == "--output") {
      output = argv[++i];
    } else if (arg == "--errors") {
      errors = argv[++i];
    } else if (arg == "--deadline") {
      deadline_seconds = std::atof(argv[++i]);
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();

  FILE* out = output.empty() ? nullptr : std::fopen(output.c_str(), "w");
  if (!output.empty() && !out) {
    std::perror(output.c_str());
    return 2;
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 2;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (!errors.empty()) {
      int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (e >= 0) dup2(e, 2);
    }
    execvp(argv[i], argv + i);
    std::perror(argv[i]);
    _exit(127);
  }
  close(pipe_fds[1]);
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);

  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(deadline_seconds));
  double last = 0;
  long matched = 0;
  int threads = 0;
  bool killed = false, eof = false;
  std::string partial;
  int status = 0;
  rusage usage = {};
  char chunk[65536];
  // Reads what the pipe holds now; false once it is empty or at its end.
  auto drain = [&]() -> bool {
    ssize_t n = read(pipe_fds[0], chunk, sizeof(chunk));
    if (n == 0) eof = true;
    if (n <= 0) return false;
    const double now = std::chrono::duration<double>(Clock::now() - start).count();
    if (out && !stamp) std::fwrite(chunk, 1, static_cast<std::size_t>(n), out);
    if (match.empty() && !stamp) return true;
    partial.append(chunk, static_cast<std::size_t>(n));
    std::size_t begin = 0;
    for (std::size_t end; (end = partial.find('\n', begin)) != std::string::npos; begin = end + 1) {
      if (!match.empty() && partial.compare(begin, match.size(), match) == 0) {
        ++matched;
        last = now;
      }
      if (out && stamp) {
        std::fprintf(out, "%.6f ", now);
        std::fwrite(partial.data() + begin, 1, end + 1 - begin, out);
      }
    }
    partial.erase(0, begin);
    return true;
  };
  for (;;) {
    threads = std::max(threads, Threads(pid));
    pollfd p = {pipe_fds[0], POLLIN, 0};
    if (!eof && poll(&p, 1, 2) > 0) {
      while (drain()) {
      }
    } else if (eof) {
      usleep(2000);
    }
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    if (Clock::now() > deadline && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  // What it wrote before its end; programs that it started may hold the pipe open, and what they
  // write later is not waited for.
  while (!eof && drain()) {
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (out) std::fclose(out);
  std::string exit_text = killed                ? "deadline"
                          : WIFEXITED(status)   ? std::to_string(WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? std::to_string(128 + WTERMSIG(status))
                                                : "?";
  std::printf(
      "wall %.3f last %.3f matched %ld user %.3f sys %.3f rss_kb %ld threads %d status %s\n", wall,
      last, matched, Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, threads,
      exit_text.c_str());
  return 0;
}
