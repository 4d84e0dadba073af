#pragma once
// The tessaran executable as a measured child: started over --serve-http on 127.0.0.1 with a home
// of its own, so that its peak (VmHWM) is one case's alone, and sent commands over HTTP. Shared by
// the import and export cases of this folder.
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tq::bench {

inline constexpr const char* kServerToken = "0123456789abcdef0123456789abcdef";

inline bool smoke() { return std::getenv("TQ_BENCH_SMOKE") != nullptr; }

/// The executable measured: this build's, or the one TQ_TESSARAN names (to compare builds).
inline std::string server_path() {
  const char* other = std::getenv("TQ_TESSARAN");
  return other != nullptr && *other != '\0' ? other : TESSARAN_PATH;
}

/// A folder of its own under the system's temporary folder, removed at the end.
struct Scratch {
  std::filesystem::path path;
  explicit Scratch(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

/// The server as a child process under an address-space limit: its port once it serves, killed
/// at the end.
class Server {
 public:
  Server(const std::filesystem::path& home, rlim_t address_space) {
    std::filesystem::create_directories(home / "tmp");
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> args{server_path(), "--serve-http", "127.0.0.1:0"};
    std::vector<std::string> env{"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string(),
                                 std::string("TESSARAN_HTTP_TOKEN=") + kServerToken};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const rlimit limit{address_space, address_space};
      ::setrlimit(RLIMIT_AS, &limit);
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
    char line[512];
    if (pid_ > 0 && std::fgets(line, sizeof line, out_) != nullptr) {
      std::cmatch m;
      if (std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/)"))) port_ = std::stoi(m[1]);
    }
    // Whatever else it prints is read and dropped, so that it never waits on a full pipe.
    drain_ = std::thread([f = out_] {
      char buf[4096];
      while (std::fread(buf, 1, sizeof buf, f) > 0) {
      }
    });
  }
  ~Server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (out_ != nullptr) std::fclose(out_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }

  /// One command over the loopback transport, answered within `timeout_s`.
  httplib::Result call(const std::string& command, const std::string& body, int timeout_s = 600) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(timeout_s, 0);
    return client.Post("/ipc/" + command, {{"X-Tessaran-Token", kServerToken}}, body, "application/json");
  }

  /// A line of /proc/<pid>/status in bytes (VmHWM:, VmRSS:), 0 when it cannot be read.
  double status_bytes(const char* key) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.starts_with(key)) return std::atof(line.c_str() + std::strlen(key)) * 1024.0;
    }
    return 0;
  }

  /// Starts a new peak: the kernel sets the child's VmHWM to its current resident size.
  void reset_peak() const {
    std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5";
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::thread drain_;
};

}  // namespace tq::bench
