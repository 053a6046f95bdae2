// The verified package step every install shares: a download streamed into
// a file beside its target within a declared size and hashed as it
// arrives, a tar archive checked member by member and unpacked into a
// staging folder under caps, and the staging folder renamed into place.
//
// What an unpack refuses, before it writes anything: a member named by an
// absolute path or one that climbs out, a symbolic or hard link whose
// target leaves the staging folder, a member reached through a link, a
// device node, FIFO or socket, setuid and setgid bits, and more bytes or
// members than the caps. Nothing keeps the archive's owners or full
// permissions: files belong to the caller, and take their basic mode bits
// under the umask.
//
// Blocking (network and disk); any thread; nothing shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "shell/result.h"

namespace varnel::net {

struct Download {
  std::string url;
  std::filesystem::path file;  // created or truncated
  // The declared size: a body past it is stopped and refused with
  // `too_large`. 0: no cap.
  std::uint64_t max_bytes = 0;
  std::string too_large = "The download is larger than it should be.";
  // When set, a failed write fails with this instead of the system's text.
  std::string write_failed;
  // Only a 2xx body is written; another status ends the transfer at once.
  bool success_only = false;
  // After each chunk is written: bytes so far, the content length (0 when
  // none was sent).
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The bytes a download of a published size may bring, for a list whose
// sizes can lag a little behind its files: as much again, or 16 MiB for a
// small one.
inline std::uint64_t download_allowance(std::uint64_t published) {
  constexpr std::uint64_t kSlack = std::uint64_t(16) << 20;
  return published + (published > kSlack ? published : kSlack);
}

struct Fetched {
  long status = 0;
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hex digits of what was written
};

// Fails with the file system's text, the client's text or `too_large`;
// the partly written file is left for the caller.
Result<Fetched> download(HttpClient& client, const Download& d);

struct UnpackLimits {
  std::uint64_t max_bytes = 0;  // declared and written bytes of all members
  std::uint64_t max_members = 0;
};

enum class Refused {
  Unreadable,  // not a readable tar archive, or a write failed
  Escapes,     // a name or link that leaves the folder, or a member reached through a link
  Special,     // a device node, FIFO or socket
  SetId,       // setuid or setgid bits
  TooLarge,
  TooMany,
};

struct Refusal {
  Refused kind = Refused::Unreadable;
  std::string member;  // the member's name as the archive gives it; may be empty
  std::string detail;  // the reader's or file system's text, when there is one
};

// Checks every member of the tar archive (any compression) at `archive`,
// then unpacks it into `dest`, an empty folder the caller made. Nothing is
// written when the check refuses.
std::optional<Refusal> unpack_tar(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                  const UnpackLimits& limits);

// One sentence for a refusal, led by `what` ("The Suwayomi release").
std::string refusal_text(const Refusal& r, std::string_view what, const UnpackLimits& limits);

// `name` made relative to a folder ("a/./b/../c" is "a/c"; the folder
// itself is empty), or none when it is absolute or climbs out of it.
std::optional<std::filesystem::path> enclosed_path(std::string_view name);

// A staging folder beside its target: made empty, removed when dropped
// unless committed, renamed over the target by `commit`.
class Staging {
 public:
  // Removes whatever `dir` holds and makes it anew.
  static Result<Staging> make(std::filesystem::path dir);
  ~Staging();
  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;

  const std::filesystem::path& path() const { return dir_; }
  // Replaces `target` (removed first) with the staging folder.
  Result<void> commit(const std::filesystem::path& target);

 private:
  explicit Staging(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
  bool committed_ = false;
};

}  // namespace varnel::net
