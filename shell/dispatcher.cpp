/*
 * Carries a command from its name to one reply. handle and invoke look up the table row; a sync
 * command runs on the main thread, the others become jobs on a pool, and both ways end in
 * run_and_reply, which turns failures and exceptions into an answer. Handlers sit in an array
 * parallel to the command table. It is read without a lock, so registration must be finished
 * before the first request.
 */
#include "shell/dispatcher.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/log.h"
#include "shell/runtime.h"

namespace varnel {

App& app() {
  static App instance;
  return instance;
}

namespace {

constexpr std::size_t kMaxCommands = 256;

// Indexed like command_table(); written only during start-up.
std::array<Handler, kMaxCommands>& handlers() {
  // A function-local static is built on first use, so registration does not depend on the order in
  // which source files are initialized.
  static std::array<Handler, kMaxCommands> table;
  return table;
}

// Takes a row of the table itself; the address of a copy would give a meaningless index.
std::size_t index_of(const CommandInfo& info) { return static_cast<std::size_t>(&info - command_table().data()); }

const char* area_name(int subsystem) {
  switch (subsystem) {
    case 3:
      return "Organizing";
    case 4:
      return "Optimizing and duplicate finding";
    case 5:
      return "Page editing";
    case 6:
      return "Page translation";
    case 7:
      return "Translation notes and history";
    case 8:
      return "Offline translation";
    case 9:
      return "Varnel Share";
    case 10:
      return "The OPDS server";
    case 11:
      return "Downloading from Suwayomi";
    case 12:
      return "Speech and music";
    default:
      return "This feature";
  }
}

Result<json> run(const CommandInfo& info, const json* payload) {
  const Handler& h = handlers()[index_of(info)];
  if (!h) {
    return fail(std::string(area_name(info.subsystem)) + " is not available in this version of Varnel yet.");
  }
  try {
    Call call{info, Args(info, payload), app()};
    auto r = h(call);
    if (!r) log_line("command", std::string(info.name) + " failed: " + r.error());
    // An ArgError can come from building Args or from a handler reading an argument; both end in
    // the catch below as an ordinary failure.
    return r;
  } catch (const ArgError& e) {
    log_line("command", std::string(info.name) + ": " + e.what());
    return fail(e.what());
  }
}

void run_and_reply(const CommandInfo& info, const json* payload, const Reply& reply) {
  // A placeholder, since r must exist before the try block; either path below replaces it.
  Result<json> r = fail("");
  try {
    r = run(info, payload);
  } catch (...) {
    auto text = runtime::current_exception_text();
    log_line("command", std::string(info.name) + " ended abnormally: " + text);
    r = fail(text);
  }
  // Outside the try block, so an exception thrown by reply itself does not lead to a second reply.
  reply(std::move(r));
}

void schedule(const CommandInfo& info, std::shared_ptr<const json> payload, bool bytes, Reply reply) {
  // Capturing info by reference is sound because it is a row of the static table. The shared
  // pointer keeps the payload alive until the job has run.
  auto job = [&info, payload = std::move(payload), bytes, reply = std::move(reply)] {
    run_and_reply(info, bytes ? nullptr : payload.get(), reply);
  };
  if (info.mode == Mode::Blocking)
    runtime::blocking_pool().post(std::move(job));
  else
    runtime::async_pool().post(std::move(job));
}

}  // namespace

void register_command(std::string_view name, Handler handler) {
  const CommandInfo* info = find_command(name);
  if (!info) {
    std::fprintf(stderr, "register_command: %.*s is not in the command table\n", int(name.size()), name.data());
    std::abort();
  }
  auto& slot = handlers()[index_of(*info)];
  if (slot) {
    std::fprintf(stderr, "register_command: %.*s registered twice\n", int(name.size()), name.data());
    std::abort();
  }
  slot = std::move(handler);
}

namespace dispatcher {

std::string not_found_message(std::string_view name) { return "Command " + std::string(name) + " not found"; }

bool handle(std::string_view name, const json* payload, Reply reply) {
  const CommandInfo* info = find_command(name);
  if (!info) return false;
  if (info->mode == Mode::Sync) {
    run_and_reply(*info, payload, reply);
  } else {
    // The caller's payload need not outlive this call, so a job that runs later gets its own copy.
    std::shared_ptr<const json> copy = payload ? std::make_shared<const json>(*payload) : nullptr;
    schedule(*info, std::move(copy), payload == nullptr, std::move(reply));
  }
  return true;
}

void invoke(std::string name, json payload, Reply reply, bool bytes_payload) {
  const CommandInfo* info = find_command(name);
  if (!info) {
    // This reply runs at once on the calling thread, not on the main thread or a pool.
    reply(fail(not_found_message(name)));
    return;
  }
  auto shared = std::make_shared<const json>(std::move(payload));
  if (info->mode == Mode::Sync) {
    // Posted even when the caller is already on the main thread, so the answer may come after
    // invoke returns.
    runtime::post_main([info, shared, bytes_payload, reply = std::move(reply)] {
      run_and_reply(*info, bytes_payload ? nullptr : shared.get(), reply);
    });
  } else {
    schedule(*info, std::move(shared), bytes_payload, std::move(reply));
  }
}

}  // namespace dispatcher
}  // namespace varnel
