/*
 * Maps the type codes of a model file to DType and its two spellings, and turns loading errors
 * into text. One table serves both lookups: a code is searched for, while a DType is itself the
 * index. Both renderings of a TraceError visit its variant: display() builds a sentence with
 * numbers in hex, debug() the alternative's name with decimal numbers and quoted strings.
 */
#include "pemlox/trace.h"

#include <cstdio>

namespace varnel::pemlox {
namespace {

struct Code {
  std::uint64_t code;
  DType type;
  const char* display;
  const char* name;
};
// Rows stand in the order of the DType members, because dtype_display and dtype_name index with
// the enum value: Float32 is 9, the tenth row. A type inserted in only one of the two places
// shifts the names or overruns the table.
constexpr Code kCodes[] = {
    {0x0101, DType::Int8, "int8", "Int8"},
    {0x0102, DType::Int16, "int16", "Int16"},
    {0x0104, DType::Int32, "int32", "Int32"},
    {0x0108, DType::Int64, "int64", "Int64"},
    {0x0201, DType::UInt8, "uint8", "UInt8"},
    {0x0202, DType::UInt16, "uint16", "UInt16"},
    {0x0204, DType::UInt32, "uint32", "UInt32"},
    {0x0208, DType::UInt64, "uint64", "UInt64"},
    {0x0402, DType::Float16, "float16", "Float16"},
    {0x0404, DType::Float32, "float32", "Float32"},
    {0x0408, DType::Float64, "float64", "Float64"},
    {0x4101, DType::Intgemm8, "intgemm8", "Intgemm8"},
    {0x4102, DType::Intgemm16, "intgemm16", "Intgemm16"},
};

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(v));
  // printf writes 0 without the prefix; the messages always carry it.
  return v == 0 ? "0x0" : buf;
}

// Escapes the quote and the backslash only: a"b comes out as "a\"b", and a newline stays as it is.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

std::optional<DType> dtype_from_code(std::uint64_t code) {
  for (const auto& c : kCodes)
    if (c.code == code) return c.type;
  return std::nullopt;
}

const char* dtype_display(DType t) { return kCodes[static_cast<int>(t)].display; }
const char* dtype_name(DType t) { return kCodes[static_cast<int>(t)].name; }

namespace trace {

// std::visit needs an overload for each alternative, so a new error type does not compile until
// both display and debug handle it.
std::string TraceError::display() const {
  struct V {
    std::string operator()(const Io& e) const { return "i/o error reading trace: " + e.message; }
    std::string operator()(const UnsupportedModelVersion& e) const {
      std::string s = "unsupported model version " + hex(e.version);
      if (e.zip_hint)
        s += " (this looks like a zip/.npz file \u2014 marian models must be converted with `marian-conv` first)";
      return s;
    }
    std::string operator()(const Truncated&) const { return "trace ended mid-record (truncated)"; }
    std::string operator()(const UnknownDType& e) const { return "unknown marian type value " + hex(e.code); }
    std::string operator()(const DTypeMismatch& e) const {
      return "requested " + e.requested + " view of a " + dtype_display(e.actual) + " tensor";
    }
  };
  return std::visit(V{}, v);
}

std::string TraceError::debug() const {
  struct V {
    std::string operator()(const Io& e) const { return "Io(" + quoted(e.message) + ")"; }
    std::string operator()(const UnsupportedModelVersion& e) const {
      return "UnsupportedModelVersion(" + std::to_string(e.version) + ")";
    }
    std::string operator()(const Truncated&) const { return "Truncated"; }
    std::string operator()(const UnknownDType& e) const { return "UnknownDType(" + std::to_string(e.code) + ")"; }
    std::string operator()(const DTypeMismatch& e) const {
      return "DTypeMismatch { requested: " + quoted(e.requested) + ", actual: " + dtype_name(e.actual) + " }";
    }
  };
  return std::visit(V{}, v);
}

}  // namespace trace
}  // namespace varnel::pemlox
