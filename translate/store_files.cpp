/*
 * Turns JSON values into store-file text and back, and puts new file content in place. Reading
 * runs nlohmann's event parser into a handler that passes the values on to the library's tree
 * builder while checking keys. Writing goes through a temporary file whose name is fixed by the
 * target, so two writers of one target would share it and must not overlap. Nothing is remembered
 * between calls.
 */
#include "translate/store_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "base/errno_text.h"

namespace varnel::store_files {
namespace {

namespace fs = std::filesystem;

// Builds the value with nlohmann's own DOM builder and stops at the first
// key that repeats within its object (nlohmann would keep the last one).
class StrictSax {
 public:
  explicit StrictSax(json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) {
    // Each open object has its own key set, pushed here and popped in end_object, so back()
    // belongs to the innermost one. Thus {"a":{"a":1}} passes, while {"a":1,"a":2} stops at the
    // second key.
    keys_.emplace_back();
    return dom_.start_object(n);
  }
  bool key(json::string_t& k) {
    if (!keys_.back().insert(k).second) return false;
    return dom_.key(k);
  }
  bool end_object() {
    keys_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  // Returning false makes sax_parse report failure, so a syntax error reaches parse_strict as a
  // plain false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

std::string fnv_name(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The bytes must be unsigned: a signed char above 0x7f would sign-extend and flip the upper bits
  // of the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

std::optional<json> parse_strict(std::string_view text) {
  json root;
  StrictSax sax(root);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const json::exception&) {
    ok = false;
  }
  // After a failure root may hold a half-built value, so it is dropped.
  if (!ok) return std::nullopt;
  return root;
}

std::string dump(const json& value, int indent) {
  return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

fs::path temp_path(const fs::path& target) {
  fs::path tmp = target;
  // Swaps the last extension: "a.json" gives "a.json.tmp". Targets that differ only in extension
  // would share one temporary file.
  tmp.replace_extension(".json.tmp");
  return tmp;
}

std::string os_error_text(const std::error_code& ec) {
  return base::errno_text(ec.value()) + " (os error " + std::to_string(ec.value()) + ")";
}

Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  auto tmp = temp_path(target);
  auto sys_fail = [] { return fail(os_error_text(std::error_code(errno, std::system_category()))); };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return sys_fail();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call
    // is repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which may overwrite errno.
      auto f = sys_fail();
      ::close(fd);
      return f;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a late write error, so the rename waits for its success and the old target
  // stays until then.
  if (::close(fd) != 0) return sys_fail();
  if (::rename(tmp.c_str(), target.c_str()) != 0) return sys_fail();
  return {};
}

std::uint64_t unix_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace varnel::store_files
