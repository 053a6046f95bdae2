/*
 * Decodes JSON arguments into the editor's records and words each refusal as text. The value
 * readers throw Bad at the first mismatch, and decoding() turns that into a failed Result, so they
 * must be called inside it. fields() brings the object and array forms to the same row of
 * pointers, which lets a record's decoder ignore which one it was given.
 */
#include "page_edit/records.h"

#include <limits>

namespace varnel::page_edit {

namespace {

struct Bad {
  std::string text;
};

[[noreturn]] void bad(std::string text) { throw Bad{std::move(text)}; }

std::uint64_t u64_of(const json& v) {
  // The order matters: is_number_integer() also holds for unsigned values, so only a signed one,
  // such as -1, gets as far as the second test.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) bad("invalid value: integer `" + v.dump() + "`, expected u64");
  bad("invalid type: " + Args::type_phrase(v) + ", expected u64");
}

std::int32_t i32_of(const json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // Checked before the conversion to a signed type: 18446744073709551615 would turn into -1
    // there and pass the range test below.
    if (v.is_number_unsigned() &&
        v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      bad("invalid value: integer `" + v.dump() + "`, expected i32");
    auto s = v.get<std::int64_t>();
    if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max())
      bad("invalid value: integer `" + v.dump() + "`, expected i32");
    return static_cast<std::int32_t>(s);
  }
  bad("invalid type: " + Args::type_phrase(v) + ", expected i32");
}

std::string text_of(const json& v) {
  if (!v.is_string()) bad("invalid type: " + Args::type_phrase(v) + ", expected a string");
  return v.get<std::string>();
}

std::array<float, 4> crop_of(const json& v) {
  if (!v.is_array()) bad("invalid type: " + Args::type_phrase(v) + ", expected an array of length 4");
  if (v.size() != 4) bad("invalid length " + std::to_string(v.size()) + ", expected an array of length 4");
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    // Any JSON number will do, integers included; it is narrowed to float.
    if (!v[i].is_number()) bad("invalid type: " + Args::type_phrase(v[i]) + ", expected f32");
    out[i] = v[i].get<float>();
  }
  return out;
}

// The values of a record given as an object or as an array, by field name.
// Absent and null fields are null.
template <std::size_t N>
std::array<const json*, N> fields(const json& j, const char* record, const std::array<const char*, N>& names,
                                  std::size_t required) {
  // The pointers lead into `j`, which must outlive them.
  std::array<const json*, N> out{};
  if (j.is_array()) {
    if (j.size() < required)
      bad("invalid length " + std::to_string(j.size()) + ", expected " + record + " with " + std::to_string(N) +
          " elements");
    // Surplus values are refused in an array, while an object's unknown keys are simply not looked
    // up.
    if (j.size() > N) bad("invalid length " + std::to_string(j.size()) + ", expected fewer elements in array");
    for (std::size_t i = 0; i < j.size(); ++i) out[i] = j[i].is_null() ? nullptr : &j[i];
    return out;
  }
  if (!j.is_object()) bad("invalid type: " + Args::type_phrase(j) + ", expected " + record);
  for (std::size_t i = 0; i < N; ++i) {
    auto it = j.find(names[i]);
    if (it != j.end() && !it->is_null()) out[i] = &*it;
  }
  // Required fields have to come first in `names`, since only the leading `required` slots are
  // checked. An object's null counts as missing here.
  for (std::size_t i = 0; i < required; ++i)
    if (!out[i]) bad(std::string("missing field `") + names[i] + "`");
  return out;
}

template <class T, class F>
Result<T> decoding(F&& f) {
  // Only Bad is caught; another exception passes through.
  try {
    return f();
  } catch (const Bad& b) {
    return fail(b.text);
  }
}

template <class T, class One>
Result<std::vector<T>> list_of(const json& j, One one) {
  if (!j.is_array()) return fail("invalid type: " + Args::type_phrase(j) + ", expected a sequence");
  std::vector<T> out;
  // The first bad element fails the whole list, and its message does not say which position it
  // had.
  for (const auto& e : j) {
    auto r = one(e);
    if (!r) return fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

Result<PageEditKeep> keep_from_json(const json& j) {
  return decoding<PageEditKeep>([&] {
    // The order of these names is the layout of the array form: [7, 90] sets id 7 and rotate 90.
    // Moving a name changes what such arrays mean, and the f[...] indices below must move with it.
    auto f = fields<6>(j, "struct PageEditKeep", {"id", "rotate", "half", "crop", "chapter", "newVolume"}, 1);
    PageEditKeep k;
    k.id = u64_of(*f[0]);
    // An optional field that was not given keeps the default of PageEditKeep.
    if (f[1]) k.rotate = i32_of(*f[1]);
    if (f[2]) k.half = text_of(*f[2]);
    if (f[3]) k.crop = crop_of(*f[3]);
    if (f[4]) k.chapter = u64_of(*f[4]);
    if (f[5]) k.newVolume = text_of(*f[5]);
    return k;
  });
}

Result<TrimItem> trim_item_from_json(const json& j) {
  return decoding<TrimItem>([&] {
    auto f = fields<2>(j, "struct TrimItem", {"id", "half"}, 1);
    TrimItem t;
    t.id = u64_of(*f[0]);
    if (f[1]) t.half = text_of(*f[1]);
    return t;
  });
}

Result<std::vector<PageEditKeep>> keeps_from_json(const json& j) { return list_of<PageEditKeep>(j, keep_from_json); }

Result<std::vector<TrimItem>> trim_items_from_json(const json& j) { return list_of<TrimItem>(j, trim_item_from_json); }

Result<std::vector<std::uint64_t>> indices_from_json(const json& j) {
  // list_of does not catch Bad, so each element gets its own decoding() around u64_of.
  return list_of<std::uint64_t>(j, [](const json& e) { return decoding<std::uint64_t>([&] { return u64_of(e); }); });
}

}  // namespace varnel::page_edit
