// Build step: compresses every file of the built front end once, so that the executable stores it
// compressed and serves the stored bytes as they are.
//
//   compress_frontend DIST OUT
//
// For each file DIST/<rel> it writes OUT/<rel>.br (Brotli at its best setting) and OUT/<rel>.gz
// (gzip at level 9, no name or time in its header, so the bytes depend on the input only), both
// only when Brotli saves at least a twentieth of the file (images and other packed files are
// stored as they are). OUT is emptied first; a missing DIST leaves it empty. Files are compressed
// on several threads.
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

bool write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

bool is_text(const fs::path& p) {
  static const char* const kText[] = {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map", ".md"};
  const std::string ext = p.extension().string();
  return std::ranges::any_of(kText, [&](const char* e) { return ext == e; }) || p.filename().string().starts_with("LICENSE");
}

std::optional<std::string> brotli(const std::string& in, bool text) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             in.size(), reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> gzip(const std::string& in) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

// Compresses one file; false on a failure to read, compress or write.
bool compress_one(const fs::path& dist, const fs::path& out_dir, const fs::path& rel) {
  const auto bytes = read_file(dist / rel);
  if (!bytes) return false;
  const auto br = brotli(*bytes, is_text(rel));
  if (!br) return false;
  if (br->size() * 20 > bytes->size() * 19) return true;  // not worth it
  const auto gz = gzip(*bytes);
  if (!gz) return false;
  const fs::path base = out_dir / rel;
  return write_file(base.string() + ".br", *br) && write_file(base.string() + ".gz", *gz);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: compress_frontend DIST OUT\n");
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_dir = argv[2];
  std::error_code ec;
  fs::remove_all(out_dir, ec);
  fs::create_directories(out_dir);
  std::vector<fs::path> files;
  if (fs::is_directory(dist)) {
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dist));
    }
  }
  // The largest first, so that the last thread does not start on the largest file last.
  std::ranges::sort(files, std::greater<>{}, [&](const fs::path& p) { return fs::file_size(dist / p); });
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned t = 0; t < count; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        if (!compress_one(dist, out_dir, files[i])) {
          std::fprintf(stderr, "compress_frontend: cannot compress %s\n", files[i].c_str());
          failed = true;
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  return failed ? 1 : 0;
}
