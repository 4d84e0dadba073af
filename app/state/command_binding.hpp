#pragma once
// Binding a command's name to its route and body: one entry per command of the table
// (app/commands/command_table.cpp). An entry names the command's argument list of
// app/payloads/command_args.hpp, the values injected before the arguments, and the body:
//
//   sync_command(payloads::commands::save_settings, inject(registered<SettingsStore>("store")),
//                &save_settings_body);
//   async_command(payloads::commands::export_job, inject(handle(), registered<SettingsStore>("settings")),
//                 &export_job_body);
//   async_checked_command(payloads::commands::export_job, inject(...), &export_job_checks);
//   pending(Route::Async, payloads::commands::ai_upscale);   // its body is not built yet
//
// The body gets the injected values as references (App&, AppState&, a store&), then the
// arguments by value in list order. It returns nothing (null), a value (written with its JSON
// description), `RawJson` (JSON text written as it is), or std::expected of these with the
// failure text. Each entry also carries the shapes of its arguments and of that reply
// (core/json/shape.hpp), which `tqcore commands` prints for the page's command client.
// Injected values and arguments are read in order; the first failure rejects with
// its text and the body does not run. A synchronous body runs on the calling (UI) thread; an
// asynchronous command reads its arguments on a worker and runs its body on the blocking pool.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "app/payloads/command_args.hpp"
#include "app/state/app.hpp"
#include "core/json/json.hpp"
#include "core/json/shape.hpp"

namespace tq::app {

/// JSON text a body made itself, sent as the reply unchanged.
struct RawJson {
  std::string text;
};

/// An injected value: the application handle (T = App) or a registered value of type T.
template <class T>
struct Inject {
  std::string_view name;  // the parameter name of the not-registered message
};

constexpr Inject<App> handle() { return {"app"}; }
template <class T>
constexpr Inject<T> registered(std::string_view name) {
  return {name};
}

template <class... T>
struct Injects {
  std::tuple<Inject<T>...> items;
};
template <class... T>
constexpr Injects<T...> inject(Inject<T>... items) {
  return {{items...}};
}

/// "state not managed for field `{}` on command `{}`. You must call `.manage()` before using
/// this command".
std::string state_not_managed_text(std::string_view field, std::string_view command);

namespace binding {

template <class T>
std::expected<T*, std::string> read_injected(App& app, Inject<T> inject, std::string_view command) {
  if constexpr (std::is_same_v<T, App>) {
    return &app;
  } else {
    T* value = app.state<T>().get();  // registered values live as long as the App
    if (value == nullptr) return std::unexpected(state_not_managed_text(inject.name, command));
    return value;
  }
}

/// The injected values in order, as references; the first that is not registered fails.
template <class... T>
std::expected<std::tuple<T&...>, std::string> read_all_injected(App& app, const Injects<T...>& inj,
                                                                 std::string_view command) {
  std::tuple<T*...> ptrs{};
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
      auto v = read_injected(app, std::get<N>(inj.items), command);
      if (!v) {
        error = std::move(v.error());
        return false;
      }
      std::get<N>(ptrs) = *v;
      return true;
    };
    (void)one;  // no arguments: never called
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }(std::index_sequence_for<T...>{});
  if (!ok) return std::unexpected(std::move(error));
  return std::apply([](T*... p) { return std::tuple<T&...>(*p...); }, ptrs);
}

template <class V>
std::string reply_json(const V& value) {
  if constexpr (std::is_same_v<V, RawJson>) {
    return value.text;
  } else {
    return json::to_compact(value);
  }
}

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

/// Answers with the body's result.
template <class F>
void answer_with(const Answer& answer, F&& call) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    call();
    answer.ok("null");
  } else if constexpr (IsExpected<R>::value) {
    R r = call();
    if (!r) {
      answer.reject(r.error());
    } else if constexpr (std::is_void_v<typename R::value_type>) {
      answer.ok("null");
    } else {
      answer.ok(reply_json(*r));
    }
  } else {
    answer.ok(reply_json(call()));
  }
}

/// Reads the injected values and the arguments; on success calls `then(tuple of both)`.
template <class... I, class... A, class Then>
void read_then(App& app, const json::Invocation& inv, const Answer& answer, const payloads::CommandArgs<A...>& cmd,
               const Injects<I...>& inj, Then&& then) {
  auto injected = read_all_injected(app, inj, cmd.command);
  if (!injected) return answer.reject(injected.error());
  auto args = payloads::read_args(cmd, inv);
  if (!args) return answer.reject(args.error());
  then(std::tuple_cat(std::move(*injected), std::move(*args)));
}

/// What a body's result answers: the value of a std::expected, nothing (null) or the result itself.
template <class R>
struct ReplyOf {
  using type = R;
};
template <class T, class E>
struct ReplyOf<std::expected<T, E>> {
  using type = T;
};

/// The shape of a command's arguments and of its reply `R` (the body's result, ReplyOf unwraps it);
/// a body that answers RawJson answers any JSON, one that answers nothing answers null.
template <class R, class... A>
auto shape_of(const payloads::CommandArgs<A...>& cmd) {
  return [cmd](json::Writer& w, json::ShapeTable& table) {
    w.key("args");
    w.begin_array();
    std::apply(
        [&](const auto&... a) {
          auto one = [&](const auto& arg) {
            w.begin_object();
            w.key("key");
            w.string_value(arg.key);
            w.key("optional");
            w.bool_value(arg.optional);
            w.key("of");
            json::write_shape<typename std::remove_cvref_t<decltype(arg)>::type>(w, table);
            w.end_object();
          };
          (void)one;  // no arguments: never called
          (one(a), ...);
        },
        cmd.args);
    w.end_array();
    w.key("reply");
    using Reply = typename ReplyOf<R>::type;
    if constexpr (std::is_void_v<Reply>) {
      w.begin_object();
      w.key("kind");
      w.string_value("null");
      w.end_object();
    } else if constexpr (std::is_same_v<Reply, RawJson>) {
      w.begin_object();
      w.key("kind");
      w.string_value("any");
      w.end_object();
    } else {
      json::write_shape<Reply>(w, table);
    }
  };
}

/// The result of a body called with the injected values and the arguments.
template <class Body, class... I, class... A>
auto body_result(const Injects<I...>&, const payloads::CommandArgs<A...>&)
    -> std::invoke_result_t<Body, I&..., A&&...>;

}  // namespace binding

template <class... I, class... A, class Body>
CommandEntry sync_command(const payloads::CommandArgs<A...>& cmd, Injects<I...> inj, Body body) {
  using R = decltype(binding::body_result<Body>(inj, cmd));
  return {cmd.command, Route::Sync,
          [cmd, inj, body](App& app, const json::Invocation& inv, const Answer& answer) {
            binding::read_then(app, inv, answer, cmd, inj, [&](auto values) {
              binding::answer_with(answer, [&]() -> decltype(auto) { return std::apply(body, std::move(values)); });
            });
          },
          binding::shape_of<R>(cmd)};
}

template <class... A, class Body>
CommandEntry sync_command(const payloads::CommandArgs<A...>& cmd, Body body) {
  return sync_command(cmd, Injects<>{}, std::move(body));
}

template <class... I, class... A, class Body>
CommandEntry async_command(const payloads::CommandArgs<A...>& cmd, Injects<I...> inj, Body body) {
  using R = decltype(binding::body_result<Body>(inj, cmd));
  return {cmd.command, Route::Async,
          [cmd, inj, body](App& app, const json::Invocation& inv, const Answer& answer) {
            binding::read_then(app, inv, answer, cmd, inj, [&](auto values) {
              auto shared = std::make_shared<decltype(values)>(std::move(values));
              app.run_blocking(answer, [answer, body, shared] {
                binding::answer_with(answer, [&]() -> decltype(auto) { return std::apply(body, std::move(*shared)); });
              });
            });
          },
          binding::shape_of<R>(cmd)};
}

template <class... A, class Body>
CommandEntry async_command(const payloads::CommandArgs<A...>& cmd, Body body) {
  return async_command(cmd, Injects<>{}, std::move(body));
}

/// An asynchronous command with cheap checks and preparations before its body: `check` gets the
/// injected values and the arguments on the worker and returns the body to run on the blocking
/// pool (a callable without parameters, e.g. std::function<R()>) or the failure text.
template <class... I, class... A, class Check>
CommandEntry async_checked_command(const payloads::CommandArgs<A...>& cmd, Injects<I...> inj, Check check) {
  using Prepared = typename decltype(binding::body_result<Check>(inj, cmd))::value_type;
  using R = std::invoke_result_t<Prepared&>;
  return {cmd.command, Route::Async,
          [cmd, inj, check](App& app, const json::Invocation& inv, const Answer& answer) {
            binding::read_then(app, inv, answer, cmd, inj, [&](auto values) {
              auto body = std::apply(check, std::move(values));
              if (!body) return answer.reject(body.error());
              app.run_blocking(answer, [answer, run = std::move(*body)]() mutable { binding::answer_with(answer, run); });
            });
          },
          binding::shape_of<R>(cmd)};
}

/// A registered command whose body is not built yet: it reads its arguments like the real one,
/// then answers "not implemented yet: {command}".
template <class... A>
CommandEntry pending(Route route, const payloads::CommandArgs<A...>& cmd) {
  return {cmd.command, route,
          [cmd](App&, const json::Invocation& inv, const Answer& answer) {
            auto args = payloads::read_args(cmd, inv);
            if (!args) return answer.reject(args.error());
            answer.reject(not_implemented_text(cmd.command));
          },
          binding::shape_of<RawJson>(cmd)};  // no body yet: its answer is not known
}

}  // namespace tq::app
