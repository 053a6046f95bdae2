// The element types of a model file and the errors of loading one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace varnel::pemlox {

enum class DType {
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Intgemm8,
  Intgemm16,
};

std::optional<DType> dtype_from_code(std::uint64_t code);
// "int8", "float32" …: the form messages show.
const char* dtype_display(DType t);
// "Int8", "Float32" …: the member name.
const char* dtype_name(DType t);

namespace trace {

struct Io {
  std::string message;  // the system's error text
};
struct UnsupportedModelVersion {
  std::uint64_t version;
  bool zip_hint;  // the file starts with a ZIP signature
};
struct Truncated {};
struct UnknownDType {
  std::uint64_t code;
};
struct DTypeMismatch {
  std::string requested;
  DType actual;
};

struct TraceError {
  std::variant<Io, UnsupportedModelVersion, Truncated, UnknownDType, DTypeMismatch> v;

  std::string display() const;
  // The variant's name and payload, as some weight-loading messages show it.
  std::string debug() const;
};

}  // namespace trace
}  // namespace varnel::pemlox
