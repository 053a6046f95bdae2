// The central directory of a ZIP archive, read without libzip: every
// entry's stored name bytes, flags, method, sizes, CRC, attributes and the
// place of its local header. Nothing is decompressed and no date is
// converted. Every read is bounds-checked, ZIP64 end records and extra
// fields included, so any bytes may be given.
//
// The end record is the last end signature within the final 64 KiB + 22
// bytes. The walk stops at the first damaged header; `complete` then says
// whether every declared entry was read and the directory ends before the
// end record. Reading a file costs an open, a stat and one or two reads of
// its tail (the directory of a large archive is read once more, at most
// kMaxDirectoryBytes). The file-manager previews and the library share it.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varnel::library {

struct ZipDirEntry {
  std::string name;  // the stored bytes, undecoded
  // The Info-ZIP Unicode path (extra field 0x7075, version 1) when its CRC
  // matches `name`; undecoded and unchecked.
  std::optional<std::string> unicode_path;
  std::string comment;        // the stored bytes
  std::uint16_t made_by = 0;  // high byte: the system that made the entry (3 = Unix)
  std::uint16_t flags = 0;    // bit 0 encrypted, bit 3 data descriptor, bit 11 UTF-8 name
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;  // as stored
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint16_t internal_attributes = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};

struct ZipDirectory {
  std::vector<ZipDirEntry> entries;  // directory order
  bool complete = false;
  std::uint64_t directory_offset = 0;  // where the first central header is
  // Read from a file: its size and modification time (whole seconds, 0
  // when not after the epoch) from the opened file's stat.
  std::uint64_t file_size = 0;
  std::uint64_t file_mtime = 0;
};

// A directory larger than this is not read from a file.
inline constexpr std::uint64_t kMaxDirectoryBytes = std::uint64_t{64} << 20;

// None when no end record is found or its ZIP64 records are unusable.
std::optional<ZipDirectory> read_zip_directory(std::span<const std::uint8_t> bytes);
// The same from a regular file; none also when it cannot be read.
std::optional<ZipDirectory> read_zip_directory(const std::filesystem::path& file);
// The same from an open file, read with pread (the file offset is unmoved).
std::optional<ZipDirectory> read_zip_directory(int fd);

// Where an entry's data begins in `bytes`: just past its local header. None
// when no local header lies at the offset.
std::optional<std::uint64_t> zip_entry_data_offset(std::span<const std::uint8_t> bytes,
                                                   std::uint64_t local_header_offset);

}  // namespace varnel::library
