#pragma once
// A shared folder as a shop's NAS hands it to several stations, made by the test on this machine:
// a small tmpfs as the share's disk (which the test may remount read-only for a spell, or make
// with few inodes), mounted twice through FUSE — by bindfs, and by sshfs over 127.0.0.1 against an
// sshd that the test starts itself on a free port with a host key and an authorized key of its own
// — and the programs under test run in PID and mount namespaces of their own. Each FUSE mount is
// as an NFS mount without shared locks or many an SMB mount is: a device number of its own, flocks
// that do not reach the other mount, no renameat2(RENAME_NOREPLACE).
//
// Every child (sshd, the FUSE daemons, the programs under test) runs in a process group of its
// own, dies with the test thread that started it (PR_SET_PDEATHSIG) and is killed with its whole
// group and reaped by the guard that owns it, on every way out of a test (a failed ASSERT, an
// exception, a time-out). Every mount is made in a mount namespace that the test process makes
// for itself (`enter_private_mounts`), so that none is seen by the rest of the machine nor
// outlives a test that is killed, and is lazily unmounted by its guard.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/process/child_process.hpp"
#include "tests/support/child_guard.hpp"
#include "tests/support/eventually.hpp"

namespace tq::testing {

namespace share_rig_detail {
namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool is_mount_point(const fs::path& p) {
  struct stat at{}, parent{};
  return ::stat(p.c_str(), &at) == 0 && ::stat(p.parent_path().c_str(), &parent) == 0 && at.st_dev != parent.st_dev;
}

}  // namespace share_rig_detail

/// The search path the rig's programs are given.
inline const std::string kRigPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

/// Runs a helper program to its end (at most a minute, its group killed past that); whether it
/// succeeded, and what it wrote.
inline std::pair<bool, std::string> run_helper(const std::vector<std::string>& argv) {
  process::ChildOptions options;
  options.output = process::Stream::Capture;
  options.errors = process::Stream::Capture;
  options.limit = std::chrono::seconds(60);
  const auto end = process::run_child(argv, options);
  if (!end) return {false, fmt::format("{} could not be run (errno {})", argv.front(), end.error().error)};
  return {end->succeeded(), end->output + end->errors};
}

/// Puts the test process (its calling thread, which starts every child) into a mount namespace of
/// its own whose mounts do not propagate back: whatever the test mounts is seen only by it and its
/// children, and goes with the last of them. Done once; whether it holds.
inline bool enter_private_mounts() {
  static const bool entered = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return entered;
}

/// Why this machine cannot run the share rig (for the skip); empty when it can.
inline std::string share_rig_unavailable() {
  if (::geteuid() != 0) return "mounts and namespaces need root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse to mount FUSE file systems";
  for (const char* tool : {"/usr/bin/bindfs", "/usr/bin/sshfs", "/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ssh",
                           "/usr/bin/unshare"}) {
    if (::access(tool, X_OK) != 0) return fmt::format("{} is not installed (scripts/packages.d/shares.txt)", tool);
  }
  if (!enter_private_mounts()) return "the test cannot have a mount namespace of its own (unshare refused)";
  const auto [ok, text] =
      run_helper({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGKILL", "/bin/true"});
  if (!ok) return "unshare refused PID and mount namespaces: " + text;
  return {};
}

/// A program run in the background through the child guard (a process group of its own, ended
/// with the test on every path): its standard output to a pipe (read by `line`, with a time
/// limit) or to nowhere, its standard error to the log.
class ShareChild {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // the whole environment
    std::filesystem::path log;      // empty: /dev/null
    bool pipeOutput = false;
  };

  explicit ShareChild(Options o) {
    ChildCommand command(std::move(o.argv));
    command.with_env(std::move(o.env));
    if (!o.log.empty()) command.with_errors(o.log);
    if (o.pipeOutput) command.with_output();
    child_ = spawn_child(std::move(command));
  }

  bool started() const { return child_.started(); }
  /// Its process id (and group id); 0 once ended.
  pid_t pid() const { return child_.pid(); }
  /// The guard itself, for what runs beside the child (an event tap's thread).
  Child& child() { return child_; }

  /// The next line of its standard output without its end of line, waiting at most `limit`;
  /// none at the end of the output or past the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const int out = child_.output_fd();
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string got = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return got;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (out < 0 || left.count() <= 0) return std::nullopt;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  /// Sends the signal to its whole group.
  void signal(int sig) const { child_.signal(sig); }
  /// Whether it has ended by itself (it is reaped then; the rest of its group is killed).
  bool ended() { return child_.ended(); }
  /// Kills its whole group and reaps it.
  void end() { child_.end(); }

 private:
  Child child_;
  std::string pending_;
};

/// The argument vector that runs `argv` as the first process of new PID and mount namespaces
/// (`unshare --pid --fork --mount-proc --kill-child`), with the mounts `hidden` lazily unmounted
/// in its mount namespace before it starts, so that it sees only the mounts it is meant to.
inline std::vector<std::string> in_own_namespaces(const std::vector<std::string>& argv,
                                                  const std::vector<std::filesystem::path>& hidden) {
  std::vector<std::string> out{"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGKILL", "--",
                               "/bin/sh", "-c",
                               "while [ \"$1\" != -- ]; do umount -l \"$1\" || exit 97; shift; done; shift; exec \"$@\"",
                               "sh"};
  for (const auto& h : hidden) out.push_back(h.string());
  out.emplace_back("--");
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

/// Lazily unmounts `path` in the mount namespace of the process `pid` (as its share vanishing
/// under it), from a child that enters that namespace (a process of its own: a thread of this one
/// may not); empty when that worked, else the system's text.
inline std::string unmount_in_namespace_of(pid_t pid, const std::filesystem::path& path) {
  const int ns = ::open(fmt::format("/proc/{}/ns/mnt", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (ns < 0) return std::error_code(errno, std::generic_category()).message();
  const std::string at = path.string();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setns(ns, CLONE_NEWNS) != 0) ::_exit(errno);
    ::_exit(::umount2(at.c_str(), MNT_DETACH) == 0 ? 0 : errno);
  }
  const int forkError = errno;
  ::close(ns);
  if (child < 0) return "the child entering it could not be made: " + std::error_code(forkError, std::generic_category()).message();
  int status = 0;
  pid_t got = -1;
  while ((got = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (got != child || !WIFEXITED(status)) return "the child entering it failed";
  return WEXITSTATUS(status) == 0 ? std::string() : std::error_code(WEXITSTATUS(status), std::generic_category()).message();
}

/// A tmpfs mounted by the test (the share's disk), lazily unmounted when the guard goes.
class Tmpfs {
 public:
  Tmpfs(std::filesystem::path at, const std::string& options) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::error_code(errno, std::generic_category()).message();
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& at() const { return at_; }

  /// Makes it read-only, or writable again. A file open for writing keeps a read-only remount away
  /// (EBUSY), so it is tried again until it holds, within a safety net; whether it did.
  bool set_read_only(bool readOnly) {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return eventually([&] { return ::mount(nullptr, at_.c_str(), nullptr, flags, nullptr) == 0; },
                      std::chrono::seconds(30));
  }
  /// Remounts it with these options (e.g. "nr_inodes=4000"); whether that worked.
  bool remount(const std::string& options) {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

/// An sshd of the test's own on a free port of 127.0.0.1, with a host key, a client key and its
/// authorized keys in `dir`, serving SFTP; it serves one connection (debug mode: it never forks a
/// session off its process group) and is killed with its group when the guard goes.
class Sshd {
 public:
  explicit Sshd(const std::filesystem::path& dir) : dir_(dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_);
    for (const char* key : {"host_key", "client_key"}) {
      fs::remove(dir_ / key);
      fs::remove(dir_ / (std::string(key) + ".pub"));
      const auto [ok, text] = run_helper({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / key).string()});
      if (!ok) {
        error_ = "ssh-keygen: " + text;
        return;
      }
    }
    fs::copy_file(dir_ / "client_key.pub", dir_ / "authorized_keys", fs::copy_options::overwrite_existing);
    // The privilege-separation folder sshd insists on (made by its service on a booted system).
    std::error_code ec;
    fs::create_directories("/run/sshd", ec);
    port_ = free_port();
    std::ofstream(dir_ / "sshd_config") << fmt::format(
        "Port {}\nListenAddress 127.0.0.1\nHostKey {}\nAuthorizedKeysFile {}\nPidFile none\n"
        "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
        "StrictModes no\nUsePAM no\nSubsystem sftp internal-sftp\n",
        port_, (dir_ / "host_key").string(), (dir_ / "authorized_keys").string());
    child_ = std::make_unique<ShareChild>(ShareChild::Options{
        {"/usr/sbin/sshd", "-d", "-e", "-f", (dir_ / "sshd_config").string()}, {kRigPath}, dir_ / "sshd.log", false});
    const std::string listening = fmt::format("Server listening on 127.0.0.1 port {}.", port_);
    if (!eventually([&] { return child_->ended() || share_rig_detail::read_text(dir_ / "sshd.log").find(listening) != std::string::npos; },
                    std::chrono::seconds(30)) ||
        child_->ended()) {
      error_ = "sshd did not start: " + share_rig_detail::read_text(dir_ / "sshd.log");
    }
  }
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  /// Empty when it listens; else why not.
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::filesystem::path client_key() const { return dir_ / "client_key"; }
  /// Sends the signal to its whole group, the session serving the mount with it (SIGSTOP: the
  /// share's server stalls; SIGCONT: it answers again).
  void signal(int sig) const { child_->signal(sig); }

 private:
  static int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  std::string error_;
  std::unique_ptr<ShareChild> child_;
};

/// A FUSE mount of a folder made by its daemon (run in the foreground as a child of the test):
/// lazily unmounted, and its daemon killed, when the guard goes.
class FuseMount {
 public:
  /// bindfs of `source` at `at`, with `extra` options (e.g. "--read-rate=…").
  static std::unique_ptr<FuseMount> bindfs(const std::filesystem::path& source, const std::filesystem::path& at,
                                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"/usr/bin/bindfs", "-f", "--no-allow-other"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(source.string());
    argv.push_back(at.string());
    return std::unique_ptr<FuseMount>(new FuseMount(at, std::move(argv)));
  }
  /// sshfs of `source` on the sshd at `at`, as root with the sshd's client key.
  static std::unique_ptr<FuseMount> sshfs(const Sshd& sshd, const std::filesystem::path& source,
                                          const std::filesystem::path& at) {
    return std::unique_ptr<FuseMount>(new FuseMount(
        at, {"/usr/bin/sshfs", "-f", "-F", "/dev/null", "-o",
             fmt::format("port={},IdentityFile={},IdentitiesOnly=yes,BatchMode=yes,StrictHostKeyChecking=no,"
                         "UserKnownHostsFile=/dev/null,LogLevel=ERROR",
                         sshd.port(), sshd.client_key().string()),
             "root@127.0.0.1:" + source.string(), at.string()}));
  }
  ~FuseMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    daemon_.reset();
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  /// Empty when mounted; else why not.
  const std::string& error() const { return error_; }
  const std::filesystem::path& at() const { return at_; }
  /// Its daemon's process id (0 once killed).
  pid_t daemon_pid() const { return daemon_ ? daemon_->pid() : 0; }
  /// The share's server gone: the daemon killed, the mount left in place answering ENOTCONN.
  void kill_daemon() {
    if (daemon_) daemon_->end();
  }

 private:
  FuseMount(std::filesystem::path at, std::vector<std::string> argv) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    const std::filesystem::path log = at_.parent_path() / (at_.filename().string() + ".fuse.log");
    daemon_ = std::make_unique<ShareChild>(ShareChild::Options{std::move(argv), {kRigPath}, log, false});
    if (!eventually([&] { return daemon_->ended() || share_rig_detail::is_mount_point(at_); }, std::chrono::seconds(30)) ||
        !share_rig_detail::is_mount_point(at_)) {
      error_ = fmt::format("{} was not mounted: {}", at_.string(), share_rig_detail::read_text(log));
      return;
    }
    mounted_ = true;
  }

  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
  std::unique_ptr<ShareChild> daemon_;
};

}  // namespace tq::testing
