// A file set's journal as an output folder may hold one (written by another version, cut short by
// a crash, planted by anyone who can write the share): written into a scratch folder under a
// journal's name, read from it with read_journal_at as a settling reads it, then parsed. The read
// gives the file's bytes exactly; a journal that parses writes a text (journal_text) that parses
// back to the same entries (one of the first form, whose moves carry no identity, is never
// written again).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "core/files/fd.hpp"
#include "core/files/journal.hpp"

namespace {

using namespace tq::files;

constexpr const char* kName = ".tessaran-set.4242-00000000000000aa-00000000000000bb.part";

std::string& scratch_path() {
  static std::string path;
  return path;
}

/// A folder of this process's own in TMPDIR, held open, removed with the journal in it at exit.
int scratch_folder() {
  const char* dir = std::getenv("TMPDIR");
  scratch_path() = std::string(dir && *dir ? dir : "/tmp") + "/tq-fuzz-journal-XXXXXX";
  if (::mkdtemp(scratch_path().data()) == nullptr) std::abort();
  const int fd = ::open(scratch_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) std::abort();
  std::atexit([] {
    (void)::unlink((scratch_path() + "/" + kName).c_str());
    (void)::rmdir(scratch_path().c_str());
  });
  return fd;
}

bool same_moves(const Journal& a, const Journal& b) {
  if (a.moves.size() != b.moves.size()) return false;
  for (std::size_t i = 0; i < a.moves.size(); ++i) {
    const FileMove& x = a.moves[i];
    const FileMove& y = b.moves[i];
    if (x.from != y.from || x.to != y.to || x.identity != y.identity) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int folder = scratch_folder();
  static const std::string name = kName;
  if (!is_file_set_journal(name)) std::abort();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    const Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) std::abort();
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(out.get(), data + done, size - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  const auto read = read_journal_at(folder, name);
  const auto* file = std::get_if<JournalFile>(&read);
  if (file == nullptr || file->text != bytes) std::abort();  // a file of this user, far below the limit
  const auto journal = parse_journal(file->text);
  if (journal && !journal->older) {
    const auto again = parse_journal(journal_text(*journal));
    if (!again || again->older || again->replaces != journal->replaces || again->files != journal->files ||
        !same_moves(*again, *journal)) {
      std::abort();
    }
  }
  return 0;
}
