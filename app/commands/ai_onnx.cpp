/*
 * Loads ONNX Runtime at run time and runs a model with one float input and one float output
 * through the library's C function table. load_onnx_runtime must succeed first: it fills the
 * shared Runtime, whose function table serves the later calls. run_onnx_model then opens a session
 * for the model file, runs it once and copies the output out, keeping nothing for the next call.
 * Failures reported by the runtime pass through take_error and come back as text. The shared state
 * has no lock, so loading must be finished before a run starts on another thread.
 */
#include "app/commands/ai_onnx.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace tq::app::ai {
namespace {

// Opaque runtime objects.
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

// Positions of the entries we call in the runtime's table of functions (its documented C API,
// which only ever appends).
enum Entry : std::size_t {
  // Each number is an index into the function table, so a wrong one calls a different function
  // without the compiler noticing.
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetIntraOpNumThreads = 24,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetTensorShapeElementCount = 64,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
};

// The table is requested for this version; a library that does not offer it answers null, and
// loading fails with a message.
constexpr std::uint32_t kApiVersion = 16;
// Used both to declare the input tensor and to check the type of the output.
constexpr int kFloatElement = 1;

// Mirrors the struct that the library returns, so the order of the two members must stay.
struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

using ApiTable = void* const*;

// `api` is set first because entry() reads it, even to fetch the text of an error. `env` is set
// last and marks the runtime as ready: it stays null when its creation fails.
struct Runtime {
  ApiTable api = nullptr;
  OrtEnv* env = nullptr;
};

Runtime& runtime() {
  static Runtime r;  // filled once by load_onnx_runtime, never unloaded
  return r;
}

// The table holds untyped pointers, so F must match the C signature of the entry exactly. Must not
// be called before `api` is set.
template <class F>
F entry(Entry e) {
  return reinterpret_cast<F>(runtime().api[e]);
}

/// The status's message (and releases it); empty for success.
std::string take_error(OrtStatus* status) {
  if (status == nullptr) return {};
  // The text belongs to the status, so it is copied before the status is released.
  std::string text = entry<const char* (*)(const OrtStatus*)>(kGetErrorMessage)(status);
  entry<void (*)(OrtStatus*)>(kReleaseStatus)(status);
  // Callers take an empty string for success, so a failure without a message needs a text of its
  // own.
  return text.empty() ? std::string("ONNX Runtime error") : text;
}

// Returns from the enclosing function on failure, so it fits only functions that return a
// std::expected with a string error. What was acquired before must already have an owner, or the
// early return would leak it.
#define TQ_ORT_TRY(call)                                     \
  do {                                                       \
    std::string tq_err = take_error(call);                   \
    if (!tq_err.empty()) return std::unexpected(tq_err);     \
  } while (0)

// E must be the entry that releases a T; the pairing is not checked by the compiler.
template <class T, Entry E>
struct Releaser {
  void operator()(T* p) const {
    if (p != nullptr) entry<void (*)(T*)>(E)(p);
  }
};
template <class T, Entry E>
using Owned = std::unique_ptr<T, Releaser<T, E>>;

}  // namespace

std::expected<void, std::string> load_onnx_runtime(const std::filesystem::path& path) {
  // RTLD_NOW resolves the library's symbols here, so an unresolved one shows up as an error now
  // and not in the middle of a run. After a successful load the handle is never closed, because
  // the function table points into the library.
  void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = ::dlerror();
    return std::unexpected(std::string(e != nullptr ? e : "cannot load ONNX Runtime"));
  }
  using GetBase = const ApiBase* (*)();
  auto get_base = reinterpret_cast<GetBase>(::dlsym(lib, "OrtGetApiBase"));
  if (get_base == nullptr) {
    const char* e = ::dlerror();
    return std::unexpected(std::string(e != nullptr ? e : "OrtGetApiBase not found"));
  }
  const ApiBase* base = get_base();
  const void* api = base != nullptr ? base->get_api(kApiVersion) : nullptr;
  if (api == nullptr) {
    return std::unexpected(std::string("ONNX Runtime ") + (base != nullptr ? base->get_version_string() : "?") +
                           " does not offer API version " + std::to_string(kApiVersion));
  }
  runtime().api = static_cast<ApiTable>(api);
  OrtEnv* env = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(int, const char*, OrtEnv**)>(kCreateEnv)(3, "tessaran", &env)));
  runtime().env = env;
  return {};
}

std::expected<std::vector<float>, std::string> run_onnx_model(const std::filesystem::path& model,
                                                              std::span<float> input,
                                                              std::span<const std::int64_t> shape) {
  // Without this check a run before a successful load would call through a null table.
  if (runtime().env == nullptr) return std::unexpected(std::string("ONNX Runtime not initialised"));
  OrtSessionOptions* opts_raw = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(OrtSessionOptions**)>(kCreateSessionOptions)(&opts_raw)));
  Owned<OrtSessionOptions, kReleaseSessionOptions> opts(opts_raw);
  // One thread per core for the run (the runtime's own default counts physical cores only).
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  TQ_ORT_TRY((entry<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetIntraOpNumThreads)(opts.get(), threads)));
  OrtSession* session_raw = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(kCreateSession)(
      runtime().env, model.c_str(), opts.get(), &session_raw)));
  Owned<OrtSession, kReleaseSession> session(session_raw);

  // The default allocator belongs to the runtime, so it gets no owner here.
  OrtAllocator* alloc = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(OrtAllocator**)>(kGetAllocatorWithDefaultOptions)(&alloc)));
  using GetName = OrtStatus* (*)(const OrtSession*, std::size_t, OrtAllocator*, char**);
  // The names are allocated by the runtime and must go back to the same allocator. A deleter
  // cannot report an error, so take_error is called only to release a possible status.
  auto free_name = [alloc](char* p) {
    if (p != nullptr) (void)take_error(entry<OrtStatus* (*)(OrtAllocator*, void*)>(kAllocatorFree)(alloc, p));
  };
  char* in_raw = nullptr;
  // Asking for the name at index 0 avoids fixed tensor names; further outputs of the model are not
  // requested.
  TQ_ORT_TRY(entry<GetName>(kSessionGetInputName)(session.get(), 0, alloc, &in_raw));
  std::unique_ptr<char, decltype(free_name)> in_name(in_raw, free_name);
  char* out_raw = nullptr;
  TQ_ORT_TRY(entry<GetName>(kSessionGetOutputName)(session.get(), 0, alloc, &out_raw));
  std::unique_ptr<char, decltype(free_name)> out_name(out_raw, free_name);

  OrtMemoryInfo* mem_raw = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(kCreateCpuMemoryInfo)(0, 0, &mem_raw)));
  Owned<OrtMemoryInfo, kReleaseMemoryInfo> mem(mem_raw);
  OrtValue* tensor_raw = nullptr;
  // The tensor uses the memory of `input` without copying it, so that buffer must stay alive and
  // unchanged until the run ends. The size is in bytes: 3 × 1024 × 1024 floats are 12,582,912.
  TQ_ORT_TRY((entry<OrtStatus* (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t, int,
                                   OrtValue**)>(kCreateTensorWithDataAsOrtValue)(
      mem.get(), input.data(), input.size_bytes(), shape.data(), shape.size(), kFloatElement, &tensor_raw)));
  Owned<OrtValue, kReleaseValue> tensor(tensor_raw);

  const char* in_names[] = {in_name.get()};
  const char* out_names[] = {out_name.get()};
  const OrtValue* inputs[] = {tensor.get()};
  // Null on entry asks the runtime to allocate the output itself; the owner below releases it.
  OrtValue* output_raw = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                                   std::size_t, const char* const*, std::size_t, OrtValue**)>(kRun)(
      session.get(), nullptr, in_names, inputs, 1, out_names, 1, &output_raw)));
  Owned<OrtValue, kReleaseValue> output(output_raw);

  OrtTensorTypeAndShapeInfo* info_raw = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(kGetTensorTypeAndShape)(
      output.get(), &info_raw)));
  Owned<OrtTensorTypeAndShapeInfo, kReleaseTensorTypeAndShapeInfo> info(info_raw);
  int type = 0;
  TQ_ORT_TRY((entry<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(kGetTensorElementType)(info.get(), &type)));
  // Must come before the cast to float below, which would misread any other element type.
  if (type != kFloatElement) return std::unexpected(std::string("model output is not a float tensor"));
  std::size_t count = 0;
  TQ_ORT_TRY((entry<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*)>(kGetTensorShapeElementCount)(
      info.get(), &count)));
  void* data = nullptr;
  TQ_ORT_TRY((entry<OrtStatus* (*)(OrtValue*, void**)>(kGetTensorMutableData)(output.get(), &data)));
  const float* f = static_cast<const float*>(data);
  // The data belongs to `output`, which is released on return, so the values are copied.
  return std::vector<float>(f, f + count);
}

}  // namespace tq::app::ai
