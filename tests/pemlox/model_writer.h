// Builds Marian binary model files byte by byte for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace varnel::pemlox::testing {

// write_model never compares shape with data, so a test can build a tensor whose declared
// dimensions and byte count disagree.
struct Tensor {
  std::string name;  // written with a terminating NUL unless raw_name is set
  std::uint64_t code = 0x0404;
  std::vector<std::int32_t> shape;
  std::vector<std::uint8_t> data;
  bool raw_name = false;
};

// Shifting out the low byte first fixes the order as little-endian on any host; put32 does the
// same for four bytes.
inline void put64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::vector<std::uint8_t> f32_bytes(const std::vector<float>& v) {
  std::vector<std::uint8_t> b(v.size() * 4);
  // An empty vector may hand memcpy a null pointer, which is undefined even for zero bytes. The
  // copy keeps the host's byte order, unlike put32.
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// Signed bytes followed by the quantization multiplier.
inline std::vector<std::uint8_t> int8_bytes(const std::vector<std::int8_t>& v, float q) {
  std::vector<std::uint8_t> b(v.begin(), v.end());
  std::uint32_t bits;
  // Copying the bits lets put32 append the multiplier as four little-endian bytes, so data ends up
  // four bytes longer than the element count.
  std::memcpy(&bits, &q, 4);
  put32(b, bits);
  return b;
}

inline Tensor f32(std::string name, std::vector<std::int32_t> shape, const std::vector<float>& v) {
  return {std::move(name), 0x0404, std::move(shape), f32_bytes(v)};
}
inline Tensor i8(std::string name, std::vector<std::int32_t> shape, const std::vector<std::int8_t>& v, float q,
                 std::uint64_t code = 0x0101) {
  return {std::move(name), code, std::move(shape), int8_bytes(v, q)};
}
inline Tensor text(std::string name, const std::string& s) {
  return {std::move(name), 0x0201, {static_cast<std::int32_t>(s.size())}, {s.begin(), s.end()}};
}

// The sections follow one another for the whole list: header records, names, shapes, padding, then
// data. A reader finds a tensor's data by adding up the lengths before it, so the loops must visit
// ts in the same order.
inline std::vector<std::uint8_t> write_model(const std::vector<Tensor>& ts, std::uint64_t padding = 0) {
  std::vector<std::uint8_t> b;
  put64(b, 1);
  put64(b, ts.size());
  for (const auto& t : ts) {
    // The stored length counts the NUL: "ab" is written as 3, or as 2 with raw_name.
    put64(b, t.name.size() + (t.raw_name ? 0 : 1));
    put64(b, t.code);
    put64(b, t.shape.size());
    put64(b, t.data.size());
  }
  for (const auto& t : ts) {
    b.insert(b.end(), t.name.begin(), t.name.end());
    if (!t.raw_name) b.push_back(0);
  }
  for (const auto& t : ts)
    for (auto d : t.shape) put32(b, static_cast<std::uint32_t>(d));
  // The padding count is written even when it is zero, and that many zero bytes follow it before
  // the first data.
  put64(b, padding);
  b.insert(b.end(), padding, 0);
  for (const auto& t : ts) b.insert(b.end(), t.data.begin(), t.data.end());
  return b;
}

}  // namespace varnel::pemlox::testing
