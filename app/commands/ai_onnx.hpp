#pragma once
// The few ONNX Runtime operations background removal needs, over a library loaded at run time
// (dlopen): the process-wide environment, then per run a session, one float input tensor, one run
// and the first output as floats. Nothing here knows artworks or AppState.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tq::app::ai {

/// Loads the library at `path` and creates the process-wide environment; every failure is the
/// loader's or the runtime's own message. Call once (the caller keeps the outcome).
std::expected<void, std::string> load_onnx_runtime(const std::filesystem::path& path);

/// Runs the model at `model` once on `input` (shape `shape`, float) given as the session's first
/// input, and answers its first output as floats. Needs a successful load_onnx_runtime.
std::expected<std::vector<float>, std::string> run_onnx_model(const std::filesystem::path& model,
                                                              std::span<float> input,
                                                              std::span<const std::int64_t> shape);

}  // namespace tq::app::ai
