/*
 * Pulls one job-model record out of a command's arguments under a fixed key: "manifest", "input"
 * or "nest". Callers must check for an error before using the record.
 */
#include "app/payloads/nesting_args.hpp"

namespace tq::payloads {

std::expected<job::JobManifest, std::string> job_manifest_arg(const json::Invocation& inv) {
  return json::read_arg<job::JobManifest>(inv, "manifest");
}

std::expected<job::NestInput, std::string> nest_input_arg(const json::Invocation& inv) {
  return json::read_arg<job::NestInput>(inv, "input");
}

std::expected<job::NestResult, std::string> nest_result_arg(const json::Invocation& inv) {
  return json::read_arg<job::NestResult>(inv, "nest");
}

}  // namespace tq::payloads
