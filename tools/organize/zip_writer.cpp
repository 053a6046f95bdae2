/*
 * Writes a ZIP archive to a file descriptor through libzip callbacks. The add calls only register
 * sources and append an Entry each to the shared State; the work happens in finish(), where
 * zip_close opens the sources one after the other, pulls their bytes and pushes the archive
 * through out_callback into ZipOut's buffer. The opening of one entry is the sign that those
 * before it are done, which is when their Written callbacks run. The callbacks hold plain pointers
 * into State, so State must outlive the libzip handle.
 */
#include "tools/organize/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errno_text.h"

namespace varnel::organize {
namespace fs = std::filesystem;

namespace {

// Packed as years since 1980 in the top seven bits, the month in the next four and the day in the
// low five: 0x0021 is year 0, month 1, day 1.
constexpr zip_uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr zip_uint16_t kDosTime = 0;       // 00:00:00
constexpr zip_uint32_t kDosFolder = 0x10;
// 1 MiB; the buffer is written out once it holds at least this much.
constexpr std::size_t kFlushAt = 1 << 20;
constexpr int kDeflateLevel = 6;  // zlib's default

}  // namespace

// The output file: writes are gathered and flushed in large pieces.
struct ZipOut {
  // -1 means there is nothing to close: the state before create() opens the file and after
  // finish() has closed it.
  int fd = -1;
  std::uint64_t pos = 0;  // where the buffer starts in the file
  std::uint64_t end = 0;  // the file's length as written so far
  std::string buf;
  zip_error_t err;

  ZipOut() { zip_error_init(&err); }
  ~ZipOut() {
    if (fd >= 0) ::close(fd);
    zip_error_fini(&err);
  }

  // Writes the buffer at `pos` with pwrite, so the descriptor's own offset plays no part and a
  // seek is only a change of `pos`. A short write goes on from `done`; on failure the buffer and
  // `pos` keep their values.
  bool flush() {
    std::size_t done = 0;
    while (done < buf.size()) {
      ssize_t n = ::pwrite(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(pos + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes sets no errno, so it is reported as a full disk.
        zip_error_set(&err, ZIP_ER_WRITE, n < 0 ? errno : ENOSPC);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    pos += buf.size();
    // Rewriting an earlier part must not shrink the length: with `end` at 500, 30 bytes written at
    // 100 leave `pos` at 130 and `end` at 500.
    end = std::max(end, pos);
    buf.clear();
    return true;
  }
};

struct ZipWriter::State {
  // Folders and raw copies get an Entry too, without a Fill, so that a position in `entries` is
  // the place in the order of the add calls.
  struct Entry {
    State* owner = nullptr;
    std::size_t order = 0;
    Fill fill;
    Written written;
    std::string bytes;
    // Outlives `bytes`, so that a stat after the close needs no second Fill.
    std::uint64_t size = 0;
    std::size_t at = 0;
    bool loaded = false;
    zip_error_t err;
    Entry() { zip_error_init(&err); }
    ~Entry() { zip_error_fini(&err); }
  };

  // A raw copy: libzip's own source over the source archive, seen through
  // a forwarding source so that the copy can say when it starts.
  struct Raw {
    State* owner = nullptr;
    std::size_t order = 0;
    // Owned here and freed by the destructor; the callback only opens, reads and closes it.
    zip_source_t* inner = nullptr;
    zip_error_t err;
    Raw() { zip_error_init(&err); }
    ~Raw() {
      if (inner) zip_source_free(inner);
      zip_error_fini(&err);
    }
  };

  zip_t* za = nullptr;
  ZipOut out;
  std::vector<std::unique_ptr<Entry>> entries;
  std::vector<std::unique_ptr<Raw>> raws;
  // Only grows, so a Written callback that has run is not run again.
  std::size_t written_upto = 0;
  std::string fill_error;

  // Entries before `order` are fully written once libzip asks for entry
  // `order`.
  void mark_written(std::size_t order) {
    for (; written_upto < order && written_upto < entries.size(); ++written_upto)
      if (entries[written_upto]->written) entries[written_upto]->written();
  }
};

namespace {

using State = ZipWriter::State;

// The destination side: libzip writes, seeks and asks for its position here, all against ZipOut.
zip_int64_t out_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* o = static_cast<ZipOut*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &o->err);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      // The file was truncated when it was opened, so its size is zero.
      st->size = 0;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
      // Starts over from an empty file, so the offsets libzip uses count from 0.
      o->buf.clear();
      o->pos = o->end = 0;
      if (::ftruncate(o->fd, 0) != 0) {
        zip_error_set(&o->err, ZIP_ER_WRITE, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_WRITE:
      o->buf.append(static_cast<const char*>(data), len);
      if (o->buf.size() >= kFlushAt && !o->flush()) return -1;
      return static_cast<zip_int64_t>(len);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* a = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &o->err);
      // The buffered bytes belong at the old `pos`, so they must go out before it moves; SEEK_CUR
      // and SEEK_END also need the positions that include them. libzip seeks back to complete a
      // local header once the entry's data is written.
      if (!a || !o->flush()) return -1;
      std::int64_t base = a->whence == SEEK_SET   ? 0
                          : a->whence == SEEK_CUR ? static_cast<std::int64_t>(o->pos)
                                                  : static_cast<std::int64_t>(o->end);
      std::int64_t to = base + a->offset;
      if (to < 0) {
        zip_error_set(&o->err, ZIP_ER_INVAL, 0);
        return -1;
      }
      o->pos = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      // Buffered bytes count as written: `pos` 4096 with 100 bytes waiting answers 4196.
      return static_cast<zip_int64_t>(o->pos + o->buf.size());
    case ZIP_SOURCE_COMMIT_WRITE:
      return o->flush() ? 0 : -1;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      // Drops only what is still buffered; pieces already flushed stay in the file.
      o->buf.clear();
      return 0;
    // The descriptor isn't released here: it belongs to ZipOut, and finish() or its destructor
    // closes it.
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_READ:
      return 0;
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&o->err, data, len);
    default:
      zip_error_set(&o->err, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The source side of add(). Both a stat and an open go through load(), so whichever comes first
// runs the Fill and the other uses the bytes it left.
zip_int64_t entry_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* e = static_cast<State::Entry*>(ud);
  auto load = [e]() -> bool {
    if (e->loaded) return true;
    // Reaching this entry means the earlier ones are finished, so their Written callbacks run
    // before this Fill does.
    e->owner->mark_written(e->order);
    auto got = e->fill();
    if (!got) {
      // zip_error_set takes only codes, so the Fill's message is kept in State for finish() and
      // libzip gets a plain read error.
      if (e->owner->fill_error.empty()) e->owner->fill_error = got.error();
      zip_error_set(&e->err, ZIP_ER_READ, EIO);
      return false;
    }
    e->bytes = std::move(got.value());
    e->size = e->bytes.size();
    e->loaded = true;
    return true;
  };
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &e->err);
      if (!st || !load()) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE;
      st->size = e->size;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      // After a close `bytes` is empty while `size` may still be 900, and that difference forces a
      // new Fill. For an entry of size 0 the two agree, and no new Fill is needed.
      if (e->bytes.size() != e->size) e->loaded = false;  // reopened after its bytes were dropped
      if (!load()) return -1;
      e->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Once `at` reaches the end this is 0, which tells libzip that the data is over.
      std::size_t n = std::min<std::size_t>(len, e->bytes.size() - e->at);
      std::memcpy(data, e->bytes.data() + e->at, n);
      e->at += n;
      return static_cast<zip_int64_t>(n);
    }
    // Swapping with a temporary gives the memory back, where clear() could keep the capacity.
    case ZIP_SOURCE_CLOSE:
      // Keep the size for a later stat; the bytes are done with.
      std::string().swap(e->bytes);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&e->err, data, len);
    // State owns the Entry, so there is nothing to free when libzip lets go of the source.
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&e->err, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

zip_int64_t raw_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<State::Raw*>(ud);
  auto inner_failed = [r]() -> zip_int64_t {
    // libzip asks the outer source for the error, so the codes of the inner one are copied over.
    zip_error_set(&r->err, zip_error_code_zip(zip_source_error(r->inner)),
                  zip_error_code_system(zip_source_error(r->inner)));
    return -1;
  };
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &r->err);
      if (!st) return -1;
      // The inner stat describes the compressed data, method included; passing it on whole lets
      // libzip copy the bytes without packing them again.
      if (zip_source_stat(r->inner, st) < 0) return inner_failed();
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      auto* a = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &r->err);
      if (!a) return -1;
      if (zip_source_get_file_attributes(r->inner, a) < 0) return inner_failed();
      return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_OPEN:
      r->owner->mark_written(r->order);
      return zip_source_open(r->inner) < 0 ? inner_failed() : 0;
    case ZIP_SOURCE_READ: {
      zip_int64_t n = zip_source_read(r->inner, data, len);
      return n < 0 ? inner_failed() : n;
    }
    case ZIP_SOURCE_CLOSE:
      zip_source_close(r->inner);
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&r->err, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&r->err, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The end of central directory record of an archive with no entries.
bool write_empty_archive(ZipOut& o) {
  // 22 bytes in all: the four-byte signature, then 18 zero bytes for the disk numbers, entry
  // counts, directory size and offset, and comment length.
  o.buf.assign("PK\x05\x06", 4);
  o.buf.append(18, '\0');
  return o.flush();
}

}  // namespace

ZipWriter::ZipWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}

ZipWriter::~ZipWriter() {
  // Discarding frees the sources, which calls the callbacks with pointers into State, so it must
  // come before `s_` is destroyed.
  if (s_ && s_->za) zip_discard(s_->za);
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const fs::path& path) {
  auto s = std::make_unique<State>();
  s->out.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (s->out.fd < 0) return fail(base::errno_text(errno));
  zip_error_t err;
  zip_error_init(&err);
  // State is on the heap, so this pointer to its `out` stays valid when the unique_ptr moves into
  // the ZipWriter.
  zip_source_t* src = zip_source_function_create(out_callback, &s->out, &err);
  if (src) {
    s->za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err);
    // libzip takes the source over only when the open succeeds; after a failure it is still ours
    // to free.
    if (!s->za) zip_source_free(src);
  }
  if (!s->za) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(msg);
  }
  zip_error_fini(&err);
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(s)));
}

// A fixed date replaces the current time libzip would otherwise record. Raw copies skip this step
// because they keep their own date and attributes.
Result<void> ZipWriter::set_common(std::uint64_t index, bool folder) {
  zip_t* za = s_->za;
  if (zip_file_set_dostime(za, index, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_DOS, folder ? kDosFolder : 0) != 0)
    return fail(zip_strerror(za));
  return {};
}

Result<void> ZipWriter::add(std::string_view name, Fill fill, bool deflate, Written written) {
  // Allocated on its own so that its address, which the callback holds, survives the growth of
  // `entries`.
  auto e = std::make_unique<State::Entry>();
  e->owner = s_.get();
  e->order = s_->entries.size();
  e->fill = std::move(fill);
  e->written = std::move(written);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(entry_callback, e.get(), &err);
  if (!src) {
    std::string msg = zip_error_strerror(&err);
    zip_error_fini(&err);
    return fail(msg);
  }
  zip_error_fini(&err);
  const std::string n(name);
  zip_int64_t idx = zip_file_add(s_->za, n.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // A refused source is still ours, and freeing it calls entry_callback, so it must go while `e`
    // exists.
    zip_source_free(src);
    return fail(zip_strerror(s_->za));
  }
  // From here the archive refers to the Entry, so it is stored before the steps below that can
  // still fail.
  s_->entries.push_back(std::move(e));
  auto i = static_cast<zip_uint64_t>(idx);
  if (zip_set_file_compression(s_->za, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? kDeflateLevel : 0) != 0)
    return fail(zip_strerror(s_->za));
  return set_common(i, false);
}

Result<void> ZipWriter::add_bytes(std::string_view name, std::string bytes, bool deflate) {
  // std::function must be copyable, and the shared pointer lets its copies share one string. The
  // Fill returns a copy, so it can run again; the string itself stays in memory as long as the
  // writer does.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  return add(
      name, [shared]() -> Result<std::string> { return *shared; }, deflate);
}

Result<void> ZipWriter::add_folder(std::string_view name) {
  const std::string n(name);
  zip_int64_t idx = zip_dir_add(s_->za, n.c_str(), ZIP_FL_ENC_UTF_8);
  if (idx < 0) return fail(zip_strerror(s_->za));
  // Keeps the entry order the same as the order of the calls.
  s_->entries.push_back(std::make_unique<State::Entry>());
  s_->entries.back()->owner = s_.get();
  return set_common(static_cast<zip_uint64_t>(idx), true);
}

Result<void> ZipWriter::add_raw(std::string_view name, zip* source, std::uint64_t index, Written written) {
  zip_uint8_t opsys = ZIP_OPSYS_DOS;
  zip_uint32_t attr = 0;
  // Read first, so that an invalid index fails before anything is added.
  if (zip_file_get_external_attributes(source, index, 0, &opsys, &attr) != 0) return fail(zip_strerror(source));
  auto raw = std::make_unique<State::Raw>();
  raw->owner = s_.get();
  // The position the Entry pushed further down will take.
  raw->order = s_->entries.size();
  // ZIP_FL_COMPRESSED gives the bytes as stored; start 0 and length -1 cover the whole entry.
  raw->inner = zip_source_zip(s_->za, source, index, ZIP_FL_COMPRESSED, 0, -1);
  if (!raw->inner) return fail(zip_strerror(s_->za));
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_function_create(raw_callback, raw.get(), &err);
  zip_error_fini(&err);
  if (!src) return fail(zip_strerror(s_->za));
  // Stored before libzip gets the source, so the Raw outlives it even when the add fails and the
  // source is freed.
  s_->raws.push_back(std::move(raw));
  const std::string n(name);
  zip_int64_t idx = zip_file_add(s_->za, n.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(src);
    return fail(zip_strerror(s_->za));
  }
  auto e = std::make_unique<State::Entry>();
  e->owner = s_.get();
  e->written = std::move(written);
  s_->entries.push_back(std::move(e));
  // libzip keeps a raw entry's own method unless it is "stored", which it
  // would otherwise deflate as for any new entry.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(source, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_METHOD) &&
      st.comp_method == ZIP_CM_STORE &&
      zip_set_file_compression(s_->za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0) != 0)
    return fail(zip_strerror(s_->za));
  if (zip_file_set_external_attributes(s_->za, static_cast<zip_uint64_t>(idx), 0, opsys, attr) != 0)
    return fail(zip_strerror(s_->za));
  return {};
}

// Can be called once: each path gives up the libzip handle, and the null left in `za` keeps the
// destructor from discarding it again.
Result<void> ZipWriter::finish() {
  zip_t* za = s_->za;
  // zip_close removes an archive without entries instead of writing one, so the handle is
  // discarded and the end record written by hand. Nothing has been written yet, so it lands at
  // offset 0.
  if (s_->entries.empty()) {
    zip_discard(za);
    s_->za = nullptr;
    if (!write_empty_archive(s_->out)) return fail(zip_error_strerror(&s_->out.err));
    if (::close(std::exchange(s_->out.fd, -1)) != 0) return fail(base::errno_text(errno));
    return {};
  }
  if (zip_close(za) != 0) {
    // A failed zip_close leaves the handle open; its error text must be copied before the discard
    // frees it.
    std::string msg = s_->fill_error.empty() ? std::string(zip_strerror(za)) : s_->fill_error;
    zip_discard(za);
    s_->za = nullptr;
    return fail(msg);
  }
  s_->za = nullptr;
  // A deferred write error of the file system shows only when it closes.
  const int fd = std::exchange(s_->out.fd, -1);
  if (::close(fd) != 0) return fail(base::errno_text(errno));
  // No later entry opens after the last one, so the remaining Written callbacks run here, and only
  // once the file has closed without an error.
  s_->mark_written(s_->entries.size());
  return {};
}

}  // namespace varnel::organize
