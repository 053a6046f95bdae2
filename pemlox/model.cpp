/*
 * Maps a model file and turns its header into tensors that view the mapping in place. Control runs
 * from Mapping::open through parse_layout, which moves a Reader over the header, to from_mmap,
 * which gives each ModelItem its own share of the mapping. Shape and block length are stored
 * independently in the file, so they are compared only when an accessor such as to_f32 asks for
 * the data. Failures travel back as a TraceError in the Outcome.
 */
#include "pemlox/model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "base/little_endian.h"
#include "base/utf8.h"

namespace varnel::pemlox::model {
namespace {

TraceError io_error(int e) { return {trace::Io{base::errno_text(e)}}; }
TraceError truncated() { return {trace::Truncated{}}; }

using base::le32;
using base::le64;

// A running position over the file; every take checks the bytes that remain.
struct Reader {
  std::span<const std::uint8_t> b;
  std::uint64_t pos = 0;

  // pos never passes the end, so the subtraction cannot wrap, whereas pos + n could for a huge n
  // read from the file.
  bool has(std::uint64_t n) const { return n <= b.size() - pos; }
  bool u64(std::uint64_t& v) {
    if (!has(8)) return false;
    v = le64(b.data() + pos);
    pos += 8;
    return true;
  }
};

}  // namespace

Outcome<std::shared_ptr<const Mapping>, TraceError> Mapping::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(io_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return err(io_error(e));
  }
  std::shared_ptr<Mapping> m(new Mapping);
  // mmap refuses a length of zero, so an empty file becomes an empty mapping, which parse_layout
  // then reports as truncated.
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      int e = errno;
      ::close(fd);
      return err(io_error(e));
    }
    m->data_ = static_cast<const std::uint8_t*>(p);
    m->size_ = static_cast<std::size_t>(st.st_size);
    // Set only once mmap has succeeded, so the destructor unmaps nothing else. The mapping stays
    // valid after the descriptor is closed.
    m->mapped_ = true;
  }
  ::close(fd);
  return std::shared_ptr<const Mapping>(std::move(m));
}

std::shared_ptr<const Mapping> Mapping::from_bytes(std::vector<std::uint8_t> bytes) {
  std::shared_ptr<Mapping> m(new Mapping);
  m->owned_ = std::move(bytes);
  // Taken after the move, so the pointer refers to the buffer this object owns.
  m->data_ = m->owned_.data();
  m->size_ = m->owned_.size();
  return m;
}

Mapping::~Mapping() {
  if (mapped_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

ModelItem::ModelItem(std::string name, std::vector<std::int32_t> shape, DType dtype, std::shared_ptr<const Mapping> map,
                     std::uint64_t offset, std::uint64_t length)
    : name_(std::move(name)),
      shape_(std::move(shape)),
      dtype_(dtype),
      map_(std::move(map)),
      offset_(offset),
      length_(length) {}

// subspan does not check its arguments: offset and length must lie inside the mapping, which
// parse_layout ensures for items built by from_mmap.
std::span<const std::uint8_t> ModelItem::data() const {
  if (!map_) return {};
  return map_->bytes().subspan(offset_, length_);
}

std::uint64_t ModelItem::element_count() const {
  std::uint64_t n = 1;
  for (auto d : shape_) {
    if (d < 0) return 0;
    // Dividing first finds an overflow before it happens, and a zero dimension skips the division.
    // Three dimensions of 2147483647 reach about 2^62 after two and are refused at the third.
    if (d != 0 && n > UINT64_MAX / static_cast<std::uint64_t>(d)) return 0;
    n *= static_cast<std::uint64_t>(d);
  }
  return n;
}

Outcome<std::vector<float>, TraceError> ModelItem::to_f32() const {
  if (dtype_ != DType::Float32) return err(TraceError{trace::DTypeMismatch{"float32", dtype_}});
  auto d = data();
  std::uint64_t n = element_count();
  // Dividing the size avoids overflow in n * 4. A 10-byte block holds 2 floats, so a shape of 3 is
  // refused; surplus bytes are ignored.
  if (n > d.size() / 4) return err(truncated());
  std::vector<float> out(n);
  if (n) std::memcpy(out.data(), d.data(), n * 4);  // little-endian host
  return out;
}

// The span points into the mapping, so it must not outlive the last holder of that mapping.
Outcome<std::span<const std::int8_t>, TraceError> ModelItem::int8_transposed() const {
  if (dtype_ != DType::Int8 && dtype_ != DType::Intgemm8) return err(TraceError{trace::DTypeMismatch{"int8", dtype_}});
  auto d = data();
  std::uint64_t n = element_count();
  if (n > d.size()) return err(truncated());
  return std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(d.data()), n);
}

Outcome<float, TraceError> ModelItem::quant_mult() const {
  if (dtype_ != DType::Int8 && dtype_ != DType::Intgemm8) return err(TraceError{trace::DTypeMismatch{"int8", dtype_}});
  auto d = data();
  std::uint64_t n = element_count();
  // The first test keeps the subtraction from wrapping. A 2 by 3 tensor needs 10 bytes: six
  // weights, then the float at offset 6, which is why it is copied out and not read through a
  // float pointer.
  if (d.size() < 4 || n > d.size() - 4) return err(truncated());
  float q;
  std::memcpy(&q, d.data() + n, 4);
  return q;
}

// Name, shape and type stay, so reading a non-empty tensor afterwards reports truncation.
void ModelItem::release_data() {
  map_.reset();
  offset_ = length_ = 0;
}

// The file stores all fixed-size entries first, then all names, all shapes, the padding and all
// data blocks, each in item order, hence one loop per section.
Outcome<std::vector<Record>, TraceError> Model::parse_layout(std::span<const std::uint8_t> bytes) {
  Reader r{bytes};
  std::uint64_t version = 0, count = 0;
  if (!r.u64(version)) return err(truncated());
  if (version != 1) {
    bool zip = bytes.size() >= 4 && le32(bytes.data()) == 0x04034B50;
    return err(TraceError{trace::UnsupportedModelVersion{version, zip}});
  }
  if (!r.u64(count)) return err(truncated());
  // An entry is four 8-byte numbers, so 100 remaining bytes allow at most 3. This bounds the
  // allocations below and means the unchecked reads in the first loop cannot fail.
  if (count > (bytes.size() - r.pos) / 32) return err(truncated());
  std::vector<Record> recs(count);
  std::vector<std::uint64_t> name_len(count), shape_len(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t length = 0;
    r.u64(name_len[i]);
    r.u64(recs[i].type_code);
    r.u64(shape_len[i]);
    r.u64(length);
    recs[i].length = length;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!r.has(name_len[i])) return err(truncated());
    const char* p = reinterpret_cast<const char*>(bytes.data() + r.pos);
    std::string_view field(p, name_len[i]);
    recs[i].name = base::lossy_utf8(field.substr(0, field.find('\0')));
    r.pos += name_len[i];
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    if (shape_len[i] > (bytes.size() - r.pos) / 4) return err(truncated());
    recs[i].shape.resize(shape_len[i]);
    for (auto& d : recs[i].shape) {
      d = static_cast<std::int32_t>(le32(bytes.data() + r.pos));
      r.pos += 4;
    }
  }
  std::uint64_t pad = 0;
  if (!r.u64(pad) || !r.has(pad)) return err(truncated());
  r.pos += pad;
  // Offsets are not stored in the file; they follow from the blocks lying back to back in header
  // order.
  for (auto& rec : recs) {
    if (!r.has(rec.length)) return err(truncated());
    rec.offset = r.pos;
    r.pos += rec.length;
  }
  return recs;
}

// The map must not be null. One unknown type code refuses the whole model.
Outcome<Model, TraceError> Model::from_mmap(std::shared_ptr<const Mapping> map) {
  auto recs = parse_layout(map->bytes());
  if (!recs) return err(recs.error());
  Model m;
  m.items_.reserve(recs->size());
  for (auto& rec : *recs) {
    auto t = dtype_from_code(rec.type_code);
    if (!t) return err(TraceError{trace::UnknownDType{rec.type_code}});
    m.items_.emplace_back(std::move(rec.name), std::move(rec.shape), *t, map, rec.offset, rec.length);
  }
  return m;
}

Outcome<Model, TraceError> Model::load_mmapped(const std::filesystem::path& path) {
  auto map = Mapping::open(path);
  if (!map) return err(map.error());
  return from_mmap(std::move(*map));
}

const ModelItem* Model::find(std::string_view name) const {
  for (const auto& it : items_)
    if (it.name() == name) return &it;
  return nullptr;
}

ModelItem* Model::find(std::string_view name) {
  for (auto& it : items_)
    if (it.name() == name) return &it;
  return nullptr;
}

}  // namespace varnel::pemlox::model
