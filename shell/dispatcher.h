// The command handler: matches a name against the command table, decodes
// the arguments and runs the feature's handler in the command's mode.
//
// Features attach handlers to table rows with register_command() during
// start-up, before any request arrives. A row without a handler answers a
// sentence saying the feature is not available yet. Only names and failure
// texts are ever logged: arguments and results can carry passwords.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/args.h"
#include "shell/command_table.h"
#include "shell/result.h"

namespace varnel {

struct Call {
  const CommandInfo& info;
  Args args;
  App& app;
};

using Handler = std::function<Result<json>(Call&)>;
using Reply = std::function<void(Result<json>)>;

// Attaches `handler` to the table row `name`. Aborts on an unknown name or
// a second registration: both are programming errors.
void register_command(std::string_view name, Handler handler);

// Turns a feature's Result<T> into the command answer.
template <class T>
Result<json> answer(Result<T> r) {
  if (!r) return fail(r.error());
  return json(std::move(r).value());
}
inline Result<json> answer(Result<void> r) {
  if (!r) return fail(r.error());
  return json(nullptr);
}
// A raw binary result: the hosts hand these bytes to the interface as they
// are (an ArrayBuffer there), never as JSON or Base64 text.
inline json raw_bytes(std::string_view bytes) {
  return json::binary(json::binary_t::container_type(bytes.begin(), bytes.end()));
}
inline bool is_raw_bytes(const json& v) { return v.is_binary(); }
inline std::string_view bytes_of(const json& v) {
  const auto& b = v.get_binary();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
// A feature's list as a JSON array, each item through the to_json of its
// record (found by argument-dependent lookup).
template <class T>
Result<json> answer_list(Result<std::vector<T>> r) {
  if (!r) return fail(r.error());
  json out = json::array();
  for (const auto& item : *r) out.push_back(to_json(item));
  return out;
}

namespace dispatcher {

// The shell's handler, called on the main thread. Returns false when
// `name` is not a command (the host then answers not_found_message).
// `payload` is null for a call that carried raw bytes. A sync command has
// answered before this returns; other modes answer later from a pool.
bool handle(std::string_view name, const json* payload, Reply reply);

// From any thread: posts to the main thread for sync commands, straight to
// the pools otherwise, and answers not-found itself.
void invoke(std::string name, json payload, Reply reply, bool bytes_payload = false);

std::string not_found_message(std::string_view name);

}  // namespace dispatcher
}  // namespace varnel
