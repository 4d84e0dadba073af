// tqcore nest / nest-groups: rectangle nesting of a NestInput (and its groups) into a NestResult.
#include <ostream>

#include "core/job/json_forms.hpp"
#include "core/nest/nest.hpp"
#include "verb.hpp"

namespace tq::tools {
namespace {

/// The input of `nest-groups`: the request and its groups.
struct NestGroupsArgs {
  job::NestInput input;
  std::vector<job::NestGroup> groups;
};

// Both keys are required: a request without groups belongs to the `nest` verb, which takes the
// bare NestInput.
constexpr auto json_description(tq::json::Of<NestGroupsArgs>) {
  using namespace tq::json;
  return record<NestGroupsArgs>("NestGroupsArgs", required("input", &NestGroupsArgs::input),
                                required("groups", &NestGroupsArgs::groups));
}

// Shared body of both verbs: reads an Args record from stdin, passes it to run and prints what run
// returns. Arguments are refused with 2 before stdin is read, and a record that does not read
// gives 1. Callers must name Args, as it cannot be deduced from the parameters; Run can.
template <class Args, class Run>
int run_json(VerbIo& io, const Run& run) {
  if (!io.args.empty()) {
    io.err << "unexpected argument `" << io.args.front() << "`\n";
    return 2;
  }
  const auto args = tq::json::from_text<Args>(read_all(io.in));
  if (!args) {
    io.err << args.error().text() << "\n";
    return 1;
  }
  // The JSON is written without a closing newline.
  io.out << tq::json::to_compact(run(*args));
  return 0;
}

}  // namespace

VerbList verbs_nest() {
  return {
      {"nest", "   nest a NestInput from stdin into a NestResult (shelf, maxrects search by strategy)",
       [](VerbIo& io) {
         return run_json<job::NestInput>(io, [](const job::NestInput& in) { return nest::nest(in); });
       }},
      {"nest-groups", "   nest {\"input\": NestInput, \"groups\": [NestGroup]} from stdin into a NestResult",
       [](VerbIo& io) {
         // Unpacks the record, because nest_groups takes the input and the groups separately.
         return run_json<NestGroupsArgs>(
             io, [](const NestGroupsArgs& a) { return nest::nest_groups(a.input, a.groups); });
       }},
  };
}

}  // namespace tq::tools
