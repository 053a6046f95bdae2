/*
 * Turns plan JSON into PlanVolume values and the organize results back into JSON. On the way in,
 * plan_from_json hands each element to plan_volume_from_json, which reads the fields through
 * volume_number and chapter_numbers; these fall back to parse_u32 and parse_f64 for strings. The
 * first failure travels up unchanged and discards what was decoded before it. The functions share
 * no state, so they can be called in any order.
 */
#include "tools/organize/records.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/utf8.h"

namespace varnel::organize {

namespace {

constexpr const char* kNumOrStr = "data did not match any variant of untagged enum NumOrStr";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Trims, then drops one leading plus. A lone "+" is an invalid digit, not an empty string, and
// "-1" fails on its minus.
Result<std::uint32_t> parse_u32(std::string_view s) {
  s = base::trim_white_space(s);
  if (s.empty()) return fail("cannot parse integer from empty string");
  if (s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return fail("invalid digit found in string");
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return fail("invalid digit found in string");
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so v is at most 4294967295 before the next multiplication and 64
    // bits cannot overflow, however long the text. "4294967296" reaches 429496729 after nine
    // digits, and the tenth takes it past the limit.
    if (v > std::numeric_limits<std::uint32_t>::max()) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(v);
}

// Folds ASCII capitals in s only, so word must be given in lower case.
bool equals_lower(std::string_view s, std::string_view word) {
  if (s.size() != word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]) != word[i]) return false;
  return true;
}

// A decimal float: sign, digits with an optional fraction (one side may be
// empty), an optional exponent; or inf, infinity, nan in any case.
bool float_literal(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (equals_lower(s, "inf") || equals_lower(s, "infinity") || equals_lower(s, "nan")) return true;
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: "1." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  // The whole text must be used up, so "1.5x" and "0x10" are refused here.
  return i == s.size();
}

// float_literal checks the whole text first, because from_chars stops at the first character it
// cannot use and still reports success.
Result<double> parse_f64(std::string_view s) {
  s = base::trim_white_space(s);
  if (s.empty()) return fail("cannot parse float from empty string");
  if (!float_literal(s)) return fail("invalid float literal");
  const bool negative = s.front() == '-';
  // from_chars does not accept a leading plus, so the sign is taken off here and a minus is put
  // back at the end; "-0" therefore gives negative zero.
  if (s.front() == '+' || negative) s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars leaves v untouched when the value is out of range, so strtod supplies the limit:
  // "-1e400" ends as minus infinity, "1e-400" as zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero.
    std::string text(s);
    errno = 0;
    v = std::strtod(text.c_str(), nullptr);
  }
  return negative ? -v : v;
}

// A negative, fractional or too large JSON number gets the general kNumOrStr sentence, while a bad
// string gets the more exact one from parse_u32.
Result<std::uint32_t> volume_number(const json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_string()) return parse_u32(v.get_ref<const std::string&>());
  return fail(kNumOrStr);
}

// Keeps order and duplicates: [2, "1.5", 2] gives 2, 1.5, 2. An empty array is accepted; one bad
// element fails the whole list.
Result<std::vector<double>> chapter_numbers(const json& v) {
  if (!v.is_array()) return fail("invalid type: " + Args::type_phrase(v) + ", expected a sequence");
  std::vector<double> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (e.is_number()) {
      out.push_back(e.get<double>());
    } else if (e.is_string()) {
      auto x = parse_f64(e.get_ref<const std::string&>());
      if (!x) return fail(x.error());
      out.push_back(*x);
    } else {
      return fail(kNumOrStr);
    }
  }
  return out;
}

Failure invalid_length(std::size_t n, std::string_view expected) {
  return fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

}  // namespace

Result<PlanVolume> plan_volume_from_json(const json& v) {
  PlanVolume out;
  if (v.is_array()) {
    constexpr std::string_view kTwo = "struct PlanVolume with 2 elements";
    // Elements are checked in the order they are read, which decides the message: ["x"] fails on
    // its number, not its length, and an extra element is reported only once the first two have
    // decoded.
    if (v.empty()) return invalid_length(0, kTwo);
    auto n = volume_number(v[0]);
    if (!n) return fail(n.error());
    if (v.size() == 1) return invalid_length(1, kTwo);
    auto chapters = chapter_numbers(v[1]);
    if (!chapters) return fail(chapters.error());
    if (v.size() > 2) return invalid_length(v.size(), "fewer elements in array");
    out.n = *n;
    out.chapters = std::move(*chapters);
    return out;
  }
  if (!v.is_object()) return fail("invalid type: " + Args::type_phrase(v) + ", expected struct PlanVolume");
  // The JSON parser keeps one value per key, so a repeated key never gets here.
  bool have_n = false, have_chapters = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "n") {
      auto n = volume_number(value);
      if (!n) return fail(n.error());
      out.n = *n;
      have_n = true;
    } else if (key == "chapters") {
      auto chapters = chapter_numbers(value);
      if (!chapters) return fail(chapters.error());
      out.chapters = std::move(*chapters);
      have_chapters = true;
    }
  }
  if (!have_n) return fail("missing field `n`");
  if (!have_chapters) return fail("missing field `chapters`");
  return out;
}

// An empty list is a valid plan; null or a single object is not.
Result<std::vector<PlanVolume>> plan_from_json(const json& v) {
  if (!v.is_array()) return fail("invalid type: " + Args::type_phrase(v) + ", expected a sequence");
  std::vector<PlanVolume> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto p = plan_volume_from_json(e);
    if (!p) return fail(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

json to_json(const VolumeResult& r) {
  json j = json::object();
  j["n"] = r.n;
  j["range"] = r.range;
  j["chapters"] = r.chapters;
  j["file"] = r.file;
  if (!r.skipped_pages.empty()) j["skipped_pages"] = r.skipped_pages;
  if (!r.damaged_chapters.empty()) j["damaged_chapters"] = r.damaged_chapters;
  return j;
}

json to_json(const std::vector<VolumeResult>& list) {
  // Starting from an array makes an empty list go out as [] instead of null.
  json out = json::array();
  for (const auto& r : list) out.push_back(to_json(r));
  return out;
}

json to_json(const OrganizeCandidate& c) {
  json j = json::object();
  j["title"] = c.title;
  j["path"] = c.path;
  j["chapters"] = c.chapters;
  j["organized"] = c.organized;
  return j;
}

json to_json(const VolCompleteness& v) {
  json j = json::object();
  j["n"] = v.n;
  j["expected"] = v.expected;
  j["present"] = v.present;
  json missing = json::array();
  // JSON has no NaN or infinity; such plan numbers go out as null.
  for (double x : v.missing) missing.push_back(std::isfinite(x) ? json(x) : json(nullptr));
  j["missing"] = std::move(missing);
  return j;
}

}  // namespace varnel::organize
