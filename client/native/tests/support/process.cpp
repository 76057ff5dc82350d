/*
 * Starts, watches and ends child processes by reading the Linux /proc tree. stat_of parses a
 * process's stat line for descendants and running, wait_exit polls waitpid through eventually, and
 * memory_of reads smaps_rollup. kill_tree chains descendants, SIGKILL and wait_exit, so the root
 * is also reaped rather than left as a zombie.
 */
#include "process.hpp"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qv::test {
namespace {

// Parent pid and state from /proc/PID/stat (the name field may hold spaces).
std::optional<std::pair<pid_t, char>> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The name in parentheses may hold ')' or spaces, so the last ')' ends it and the state starts
  // two characters later; for "12 (a b) S 1 ..." rest reads 'S', then parent 1.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::make_pair(parent, state);
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const Environment& extra) {
  // The map keeps one value per name, so an entry of extra replaces an inherited one of the same
  // name.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0)
    throw std::runtime_error("cannot start " + argv.front());
  return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  std::optional<int> result;
  eventually(
      [&] {
        const auto r = ::waitpid(pid, &status, WNOHANG);
        // A normal exit gives its code; death by a signal gives 128 plus its number, so SIGKILL
        // yields 137.
        if (r == pid) result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Polling stops once the child is reaped or waitpid fails with -1; a failure leaves result
        // empty, as a timeout does.
        return r != 0;
      },
      timeout);
  return result;
}

std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  if (DIR* dir = ::opendir("/proc")) {
    while (const dirent* item = ::readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
      if (pid <= 0) continue;
      if (const auto st = stat_of(pid); st && st->second != 'Z') parent_of[pid] = st->first;
    }
    ::closedir(dir);
  }
  // found grows while it is scanned, each pass appending the children of found[i]; the root only
  // seeds the walk and is erased afterwards.
  std::vector<pid_t> found{root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : parent_of)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

bool running(pid_t pid) {
  const auto st = stat_of(pid);
  return st && st->second != 'Z' && st->second != 'X';
}

Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // Lines without a key and a number are skipped; a missing file leaves both sizes at 0.
    if (!(fields >> key >> value)) continue;
    if (key == "Pss:") m.pss_kib = value;
    if (key == "Rss:") m.rss_kib = value;
  }
  return m;
}

void kill_tree(pid_t pid) {
  // Descendants are found and killed while the root still lives, since once it dies they are
  // reparented and no longer reachable through it.
  for (const auto child : descendants(pid)) ::kill(child, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)wait_exit(pid, std::chrono::seconds(5));
}

}  // namespace qv::test
