// A Marian binary model file (version 1) mapped read-only into memory.
//
// Loading parses only the header table: every tensor is a byte range of one
// shared mapping, which is unmapped when the last item referring to it goes.
// Every length read from the file is checked against the bytes that remain
// before anything is read or sized from it. A Model and its items are
// read-only and may be shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pemlox/outcome.h"
#include "pemlox/trace.h"

namespace varnel::pemlox::model {

using trace::TraceError;

// A whole file mapped read-only; unmapped on destruction.
class Mapping {
 public:
  static Outcome<std::shared_ptr<const Mapping>, TraceError> open(const std::filesystem::path& path);
  // Bytes held in memory instead of a file (tests, fuzzing).
  static std::shared_ptr<const Mapping> from_bytes(std::vector<std::uint8_t> bytes);
  ~Mapping();
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  Mapping() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::vector<std::uint8_t> owned_;
};

struct Record {
  std::string name;
  std::uint64_t type_code = 0;
  std::vector<std::int32_t> shape;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class ModelItem {
 public:
  ModelItem(std::string name, std::vector<std::int32_t> shape, DType dtype, std::shared_ptr<const Mapping> map,
            std::uint64_t offset, std::uint64_t length);

  const std::string& name() const { return name_; }
  const std::vector<std::int32_t>& shape() const { return shape_; }
  DType dtype() const { return dtype_; }
  std::span<const std::uint8_t> data() const;
  // Product of the dimensions (1 for a scalar); 0 when one is negative or
  // the product overflows, so a view never reaches past the block.
  std::uint64_t element_count() const;

  // Float32 only: the first element-count values.
  Outcome<std::vector<float>, TraceError> to_f32() const;
  // Int8 and Intgemm8 only: the first element-count bytes, not copied.
  Outcome<std::span<const std::int8_t>, TraceError> int8_transposed() const;
  // The f32 stored right after the element-count bytes of a quantized tensor.
  Outcome<float, TraceError> quant_mult() const;

  // Replaces the data with an empty owned buffer, releasing the mapping.
  void release_data();

 private:
  std::string name_;
  std::vector<std::int32_t> shape_;
  DType dtype_;
  std::shared_ptr<const Mapping> map_;
  std::uint64_t offset_ = 0, length_ = 0;
};

class Model {
 public:
  static Outcome<Model, TraceError> load_mmapped(const std::filesystem::path& path);
  static Outcome<Model, TraceError> from_mmap(std::shared_ptr<const Mapping> map);
  static Outcome<std::vector<Record>, TraceError> parse_layout(std::span<const std::uint8_t> bytes);

  std::vector<ModelItem>& items() { return items_; }
  const std::vector<ModelItem>& items() const { return items_; }
  // The first item of that name in header order.
  const ModelItem* find(std::string_view name) const;
  ModelItem* find(std::string_view name);

 private:
  std::vector<ModelItem> items_;
};

}  // namespace varnel::pemlox::model
