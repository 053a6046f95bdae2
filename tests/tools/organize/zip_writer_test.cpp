// The ZIP writer's raw copies: every stored field and byte of the source
// entry kept, data descriptors dropped, damaged sources refused by name,
// and the copy outside the kernel when the two files are on different file
// systems.
#include "library/archive/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/pages/archive.h"
#include "library/util/zip_directory.h"
#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/organize/helpers.h"

namespace varnel::organize {

using library::archive::ZipWriter;
namespace {

namespace fs = std::filesystem;
using library::archive::ZipReader;
using testing::quoted;
using testing::run;
using testing::slurp;
using testing::TempDir;

library::ZipDirectory directory_of(const fs::path& p) {
  auto d = library::read_zip_directory(p);
  EXPECT_TRUE(d && d->complete) << p;
  return d ? *d : library::ZipDirectory{};
}

// The compressed bytes of entry `i` as they lie in the file.
std::string data_of(const std::string& bytes, const library::ZipDirEntry& e) {
  auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto at = library::zip_entry_data_offset(span, e.local_header_offset);
  if (!at || *at + e.compressed_size > bytes.size()) return "<no data>";
  return bytes.substr(*at, e.compressed_size);
}

// `unzip -v` lines of the entries (sizes, method, date, CRC, name).
std::vector<std::string> unzip_lines(const fs::path& p) {
  auto listed = run("unzip -v " + quoted(p));
  EXPECT_EQ(listed.status, 0) << listed.out;
  std::vector<std::string> out;
  std::istringstream in(listed.out);
  int rules = 0;  // the entry lines lie between the two rules
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("--------"))
      ++rules;
    else if (rules == 1)
      out.push_back(line);
  }
  return out;
}

// Copies every entry of `source` raw, behind a new stored first entry when
// `cover` is set.
Result<void> copy_all(const fs::path& source, const fs::path& dest, bool cover = true, bool replaces = false) {
  auto reader = ZipReader::open(source);
  if (!reader) return fail("cannot open");
  auto w = ZipWriter::create(dest, replaces);
  if (!w) return fail(w.error());
  if (cover)
    if (auto r = (*w)->add_bytes("!0000_cover.jpg", "cover bytes", false); !r) return r;
  for (std::uint64_t i = 0; i < reader->count(); ++i)
    if (auto r = (*w)->add_raw(*reader->name(i), *reader, i); !r) return r;
  return (*w)->finish();
}

TEST(ZipWriterRaw, KeepsTheSourcesBytesAndFieldsWhateverItsLayout) {
  TempDir t;
  using testing::ZipEntry;
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  // Zstandard, Unix modes, a UTF-8 name and ZIP64 directory records.
  testing::write_zip(t / "built.cbz",
                     {{.name = "01.jpg", .data = std::string(7000, 'a')},
                      {.name = "02.txt", .data = text, .method = 8},
                      {.name = "03.png", .data = text, .method = 93},
                      {.name = "04.jpg", .data = "unix", .unix_mode = 0100640},
                      {.name = "\xc3\xa9t\xc3\xa9/05.jpg", .data = "utf-8", .flags = 0x800},
                      {.name = "06.jpg", .data = "wide", .zip64_extra = true}},
                     {.zip64_end = true});
  // Info-ZIP writing to a pipe: data descriptors, real dates, extra fields,
  // and ZIP64 sizes for the entry read from standard input.
  t.file("src/a.jpg", std::string(3000, 'b'));
  t.file("src/d/b.txt", text);
  // An even second, which the two-second DOS time holds exactly: the copy
  // keeps the DOS time, not Info-ZIP's own timestamp field, and `unzip -v`
  // shows that field where there is one.
  ASSERT_EQ(run("touch -d '2024-01-02 03:04:06' " + quoted(t / "src/a.jpg") + " " + quoted(t / "src/d/b.txt") + " " +
                quoted(t / "src/d"))
                .status,
            0);
  ASSERT_EQ(run("cd " + quoted(t / "src") + " && zip -q -r - . | cat > ../streamed.cbz").status, 0);
  ASSERT_EQ(run("printf 'from a pipe' | zip -q | cat > " + quoted(t / "piped.cbz")).status, 0);

  for (const char* name : {"built.cbz", "streamed.cbz", "piped.cbz"}) {
    SCOPED_TRACE(name);
    const fs::path src = t / name, out = t / ("copy-" + std::string(name));
    auto copied = copy_all(src, out);
    ASSERT_TRUE(copied) << copied.error();
    const auto before = directory_of(src), after = directory_of(out);
    ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
    const std::string src_bytes = slurp(src), out_bytes = slurp(out);
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
      const auto &a = before.entries[i], &b = after.entries[i + 1];
      SCOPED_TRACE(a.name);
      EXPECT_EQ(b.name, a.name);
      EXPECT_EQ(b.method, a.method);
      EXPECT_EQ(b.crc, a.crc);
      EXPECT_EQ(b.size, a.size);
      EXPECT_EQ(b.compressed_size, a.compressed_size);
      EXPECT_EQ(b.dos_date, a.dos_date);
      EXPECT_EQ(b.dos_time, a.dos_time);
      EXPECT_EQ(b.external_attributes, a.external_attributes);
      EXPECT_EQ(b.made_by >> 8, a.made_by >> 8);
      EXPECT_EQ(b.flags & 0x0008, 0) << "no data descriptor";
      EXPECT_EQ(b.flags & 0x0800, a.name.find_first_of("\x80\xc3") != std::string::npos ? 0x800 : 0);
      EXPECT_EQ(data_of(out_bytes, b), data_of(src_bytes, a));
    }
    auto lines = unzip_lines(out);
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());
    EXPECT_EQ(lines, unzip_lines(src));
    auto tested = run("7z t " + quoted(out));
    EXPECT_EQ(tested.status, 0) << tested.out;
    auto reread = ZipReader::open(out);
    ASSERT_TRUE(reread);
    for (std::uint64_t i = 1; i < reread->count(); ++i)
      if (!reread->is_folder_or_link(i)) EXPECT_TRUE(reread->read(i)) << *reread->name(i);
  }
}

TEST(ZipWriterRaw, AnEncryptedEntryKeepsItsDataDescriptor) {
  TempDir t;
  // Traditional encryption checks the key against the time when bit 3 is set.
  testing::write_zip(t / "src.cbz", {{.name = "01.jpg", .data = "sealed", .encrypted = true, .flags = 0x0008}});
  ASSERT_TRUE(copy_all(t / "src.cbz", t / "out.cbz"));
  const auto out = directory_of(t / "out.cbz");
  ASSERT_EQ(out.entries.size(), 2u);
  const auto& e = out.entries[1];
  EXPECT_EQ(e.flags & 0x0009, 0x0009);
  const std::string bytes = slurp(t / "out.cbz");
  const std::string data = data_of(bytes, e);
  EXPECT_EQ(data, "sealed");
  std::string descriptor = "PK\x07\x08";
  for (std::uint64_t v : {std::uint64_t{e.crc}, e.compressed_size, e.size})
    for (int i = 0; i < 4; ++i) descriptor += static_cast<char>(v >> (8 * i) & 0xFF);
  EXPECT_EQ(bytes.substr(bytes.find("sealed") + data.size(), descriptor.size()), descriptor);
}

// The archive with bytes at `at` replaced by the little-endian `value`.
std::string patched(std::string bytes, std::uint64_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
  return bytes;
}

TEST(ZipWriterRaw, ADamagedSourceFailsByEntryName) {
  TempDir t;
  const std::string good = testing::zip_bytes(
      {{.name = "01.jpg", .data = std::string(4000, 'x')}, {.name = "02.jpg", .data = std::string(4000, 'y')}});
  auto dir = library::read_zip_directory(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()));
  ASSERT_TRUE(dir);
  const std::uint64_t second = dir->directory_offset + 46 + 6;  // the second central header
  struct Case {
    const char* label;
    std::string bytes;
    bool truncate_while_copying;
    std::string message;
  };
  const Case cases[] = {
      {"sizes past the directory", patched(patched(good, second + 20, 9000), second + 24, 9000), false,
       "The archive is damaged: 02.jpg is cut short"},
      {"no local header there", patched(good, second + 42, 100), false,
       "The archive is damaged: 02.jpg has no local header"},
      {"cut while copying", good, true, "The archive is damaged: 02.jpg is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path src = t.file("src.cbz", c.bytes);
    auto reader = ZipReader::open(src);
    ASSERT_TRUE(reader);
    auto w = ZipWriter::create(t / "out.cbz");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->add_raw("01.jpg", *reader, 0));
    ASSERT_TRUE((*w)->add_raw("02.jpg", *reader, 1));
    if (c.truncate_while_copying) ASSERT_EQ(::truncate(src.c_str(), 4100), 0);
    auto done = (*w)->finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.message);
  }

  // A reader over another file than the one at its path now.
  const fs::path src = t.file("src.cbz", good);
  auto reader = ZipReader::open(src);
  ASSERT_TRUE(reader);
  t.file("src.cbz", testing::zip_bytes({{.name = "01.jpg", .data = "other"}, {.name = "02.jpg", .data = "z"}}));
  auto w = ZipWriter::create(t / "out.cbz");
  auto added = (*w)->add_raw("01.jpg", *reader, 0);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "The archive is damaged: its entry list changed while it was copied");
}

TEST(ZipWriterRaw, CopiesBetweenFileSystemsOutsideTheKernelToTheSameBytes) {
  TempDir t;
  struct stat a {
  }, b{};
  if (::stat(t.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
  testing::write_zip(t / "src.cbz", {{.name = "01.jpg", .data = std::string(3 << 20, 'p')},
                                     {.name = "02.jpg", .data = std::string(5000, 'q'), .method = 8}});
  // Without a new first entry every entry keeps its place, which the
  // kernel would copy page for page.
  ASSERT_TRUE(copy_all(t / "src.cbz", t / "same.cbz", false));
  EXPECT_EQ(run("7z t " + quoted(t / "same.cbz")).status, 0);
  const fs::path other = "/dev/shm/varnel-zip-writer-test-" + std::to_string(::getpid()) + ".cbz";
  auto copied = copy_all(t / "src.cbz", other, false);
  const std::string bytes = slurp(other);
  fs::remove(other);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(bytes, slurp(t / "same.cbz"));
}

// Past 8 MiB a file that will replace another is written back behind the
// writer while it grows; the archive must come out whole on both copy
// paths and for new entries.
TEST(ZipWriterRaw, ALargeArchiveComesOutWholeOnEveryPath) {
  TempDir t;
  std::string big(9 << 20, 'p');
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>(i / 4093);
  testing::write_zip(t / "src.cbz", {{.name = "01.jpg", .data = big}, {.name = "02.jpg", .data = big}});
  const auto source = directory_of(t / "src.cbz");
  const std::string source_bytes = slurp(t / "src.cbz");
  for (bool cover : {false, true}) {
    SCOPED_TRACE(cover ? "shifted by a new first entry" : "in place");
    const fs::path out = t / (cover ? "shifted.cbz" : "same.cbz");
    ASSERT_TRUE(copy_all(t / "src.cbz", out, cover, true));
    EXPECT_EQ(run("7z t " + quoted(out)).status, 0);
    const auto copied = directory_of(out);
    const std::string bytes = slurp(out);
    ASSERT_EQ(copied.entries.size(), source.entries.size() + (cover ? 1 : 0));
    for (std::size_t i = 0; i < source.entries.size(); ++i)
      EXPECT_EQ(data_of(bytes, copied.entries[i + (cover ? 1 : 0)]), data_of(source_bytes, source.entries[i]));
  }
  auto w = ZipWriter::create(t / "new.cbz", true);
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->add_bytes("01.jpg", big, false));
  ASSERT_TRUE((*w)->add_bytes("02.txt", big, true));
  ASSERT_TRUE((*w)->finish());
  auto reader = ZipReader::open(t / "new.cbz");
  ASSERT_TRUE(reader);
  for (std::uint64_t i = 0; i < 2; ++i) {
    auto data = reader->read(i);
    ASSERT_TRUE(data) << i;
    EXPECT_TRUE(*data == big) << i;
  }
}

}  // namespace
}  // namespace varnel::organize
