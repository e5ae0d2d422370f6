/*
 * Measures what whole processes cost and how long zlib takes to decompress, and picks the median
 * of timings. RunProcess takes one of two routes: it spawns the program directly through runHere,
 * or, after StartSpawner, sends a request down a pipe to a forked helper that loops in serve,
 * calls the same runHere and writes the ProcessRun back. The descriptors toSpawner and fromSpawner
 * are the shared state. Replies carry no identifier and are matched to requests by order alone, so
 * calls to RunProcess must not overlap.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "floor.h"

extern char** environ;

namespace vexlar::bench {

double InflateSeconds(const std::string& data) {
  auto start = std::chrono::steady_clock::now();
  z_stream zs{};
  // 15 is zlib's largest window; adding 32 makes it detect a gzip or zlib header by itself.
  inflateInit2(&zs, 15 + 32);
  std::vector<unsigned char> out(1 << 18);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  size_t total = 0;
  int rc;
  do {
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is this round's output, which the
    // next round overwrites. Input that ends early gives Z_BUF_ERROR once no progress is possible,
    // which ends the loop too.
    total += out.size() - zs.avail_out;
  } while (rc == Z_OK);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || total == 0) std::fprintf(stderr, "inflate failed\n");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace {

int toSpawner = -1, fromSpawner = -1;

ProcessRun runHere(const std::vector<std::string>& argv, const std::string& out, char** envp) {
  // The pointers borrow from argv, which must hold at least the program's name and outlive the
  // spawn.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  ProcessRun run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return run;
  int status = 0;
  rusage ru{};
  // wait4 reports the usage of this one child, where RUSAGE_CHILDREN would add up those waited for
  // so far.
  wait4(pid, &status, 0, &ru);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // Linux gives ru_maxrss in KiB, so 204800 becomes 200.
  run.peakMB = static_cast<double>(ru.ru_maxrss) / 1024.0;
  run.faults = static_cast<double>(ru.ru_minflt + ru.ru_majflt);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

bool writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t k = write(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A read of 0 means that the other end is closed; serve takes that as its signal to exit.
bool readAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t k = read(fd, c, n);
    if (k <= 0) return false;
    c += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// A request: texts each ended by a NUL: the output file, the arguments, an
// empty text, then the environment.
void serve(int in, int out) {
  for (;;) {
    uint64_t size;
    if (!readAll(in, &size, sizeof size)) _exit(0);
    std::string req(size, '\0');
    if (!readAll(in, req.data(), size)) _exit(0);
    std::vector<std::string> texts;
    for (size_t at = 0; at < req.size();) {
      size_t end = req.find('\0', at);
      texts.push_back(req.substr(at, end - at));
      at = end + 1;
    }
    // The search starts at 1 because texts[0], the output file, may itself be empty. With the
    // texts "", "ls", "-l", "", "A=1", split becomes 3: the arguments are 1 and 2, the environment
    // starts at 4.
    size_t split = 1;
    while (split < texts.size() && !texts[split].empty()) ++split;
    std::vector<std::string> argv(texts.begin() + 1, texts.begin() + static_cast<long>(split));
    std::vector<char*> envp;
    for (size_t i = split + 1; i < texts.size(); ++i) envp.push_back(texts[i].data());
    envp.push_back(nullptr);
    ProcessRun run = runHere(argv, texts[0], envp.data());
    if (!writeAll(out, &run, sizeof run)) _exit(0);
  }
}

}  // namespace

void StartSpawner() {
  int req[2], resp[2];
  if (pipe(req) != 0 || pipe(resp) != 0) return;
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    // If the helper kept its copy of the write end, it would never see end of file when the parent
    // exits.
    close(req[1]);
    close(resp[0]);
    serve(req[0], resp[1]);
  }
  close(req[0]);
  close(resp[1]);
  toSpawner = req[1];
  fromSpawner = resp[0];
}

ProcessRun RunProcess(const std::vector<std::string>& argv, const std::string& out) {
  if (toSpawner < 0) return runHere(argv, out, environ);
  std::string req = out + '\0';
  for (const auto& a : argv) req += a + '\0';
  req += '\0';
  // The environment is sent with each request, since the helper's own copy dates from the fork.
  for (char** e = environ; *e != nullptr; ++e) req += std::string(*e) + '\0';
  uint64_t size = req.size();
  ProcessRun run;
  if (!writeAll(toSpawner, &size, sizeof size) || !writeAll(toSpawner, req.data(), req.size()) ||
      !readAll(fromSpawner, &run, sizeof run)) {
    return ProcessRun{};
  }
  return run;
}

double CommandSeconds(const std::vector<std::string>& argv) {
  ProcessRun run = RunProcess(argv);
  return run.ok ? run.seconds : -1;
}

double SelfFaults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_minflt + ru.ru_majflt);
}

// Sorts its own copy. An even count gives the upper middle value: 1, 2, 3, 4 gives 3; no values
// give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace vexlar::bench
