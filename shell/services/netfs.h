// Network shares and library roots.
//
// Mounting goes through GIO's mount operation (gvfs for smb:// and
// dav(s)://), never a shell. The mount table and file-system names come
// from the kernel's mountinfo. Every check that may touch a dead mount runs
// on a thread of its own behind a 4-second fence, so callers never block
// longer than that per root. The module has no shared state; all functions
// may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace varnel::netfs {

struct RootInfo {
  std::string path;
  bool network = false;  // on a network file system, or the probe did not answer
  bool online = false;   // an existing, reachable folder
  std::string fs;        // file-system type name, empty when there is none
};
void to_json(nlohmann::ordered_json& j, const RootInfo& r);

struct PortCheck {
  std::uint16_t port = 0;
  bool open = false;
};
void to_json(nlohmann::ordered_json& j, const PortCheck& p);

inline constexpr std::chrono::seconds kProbeFence{4};
inline constexpr std::chrono::seconds kConnectTimeout{4};
inline constexpr std::size_t kMaxPorts = 8;

// One line of the kernel's mount table.
struct MountEntry {
  std::string source;       // "//nas/manga", "https://host/dav", "/dev/sda1" ...
  std::string mount_point;  // unescaped
  std::string fs_type;      // "ext4", "cifs", "fuse.gvfsd-fuse" ...
};
std::vector<MountEntry> parse_mountinfo(std::string_view text);
// /proc/self/mountinfo; empty when unreadable.
std::vector<MountEntry> read_mount_table();

// The share an address names. SMB shares are keyed by host and first path
// segment, WebDAV shares by host and path.
struct ShareAddress {
  bool webdav = false;
  std::string host;   // lower-case, no user part, no port
  std::string share;  // SMB: first path segment; WebDAV: path without trailing "/"
};

// Checks an address the interface sent; fails with the user-facing refusal.
Result<ShareAddress> parse_share_address(std::string_view url);

// A mounted share as the system lists it: the address it was mounted from
// (a mount source or a GIO mount root) and the local folder it lives at.
struct MountedShare {
  std::string address;
  std::string mount_point;
};

// The mount point of the last listed share with the same host and share.
std::optional<std::string> find_mount(const ShareAddress& want, const std::vector<MountedShare>& mounted);

// Kernel mounts plus the session's GIO mounts that have a local path.
std::vector<MountedShare> mounted_shares();

// Connects the share at `url` (user name optional) and answers its local
// folder; reuses an existing mount of the same share. Blocks until the
// mount service answers.
Result<std::string> mount_blocking(const std::string& url, const std::optional<std::string>& user);

// Whether a file-system type name is a network one.
bool is_network_fs(std::string_view type);

// Whether the path is an existing folder, and its file system. May block as
// long as the file system does.
RootInfo probe_blocking(const std::string& path);

// probe_blocking behind the 4-second fence: an unanswered probe reads as
// network and offline. The probing thread is left to finish on its own.
RootInfo probe(const std::string& path);
// The same with the work and the fence given (tests).
RootInfo probe_fenced(const std::string& path, std::function<RootInfo(const std::string&)> work,
                      std::chrono::milliseconds fence);

// One probe per root, each on its own thread, answered in the roots' order.
std::vector<RootInfo> root_info(const std::vector<std::string>& roots);

// Whether a TCP connection to host:port succeeds within `timeout`.
bool port_open(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout = kConnectTimeout);

// The first 8 ports, each checked on its own thread, answered in order.
std::vector<PortCheck> check_ports(const std::string& host, const std::vector<std::uint16_t>& ports);

}  // namespace varnel::netfs
