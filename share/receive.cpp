/*
 * Takes files another device offers from the offer to their place in the library. register_offer()
 * stores the offer as pending, respond() works out a destination per item when the user accepts,
 * and handle_upload() stores one item per request through a part file that is moved into place at
 * the end. The three meet in the `incoming` map of Shared, keyed by offer id: an upload needs the
 * accepted status and the `dests` that respond() left there. Positions in `items` tie it together,
 * as `dests`, `received`, `skipped` and `uploading` all refer to them. Once received and skipped
 * items cover an accepted offer, it becomes done.
 */
#include "share/receive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <span>

#include "base/errno_text.h"
#include "base/utf8.h"
#include "library/model/chapters.h"
#include "library/model/folders.h"
#include "library/model/names.h"
#include "share/discovery.h"
#include "share/identity.h"
#include "share/routes.h"
#include "share/service.h"
#include "shell/log.h"

namespace varnel::share {
namespace fs = std::filesystem;

namespace {

// Sets both how often a running upload reports its bytes and how soon it can notice a cancelled
// offer, as receive_body() does the two in one check.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Compared with the result of ext_lower(), so entries are lower case and without a dot. A zip, rar
// or 7z is taken as a chapter but refused as a volume.
constexpr std::string_view kVolumeExts[] = {"cbz", "cbr", "epub", "pdf"};
constexpr std::string_view kChapterExts[] = {"cbz", "cbr", "zip", "rar", "7z", "epub", "pdf"};

// The ASCII test has to come before the cast to char: U+012F cut to one byte is 0x2F, a slash, and
// an ordinary letter would be replaced.
bool unsafe_char(std::uint32_t cp) {
  if (library::is_control_char(cp)) return true;
  return cp < 0x80 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(cp)) != std::string_view::npos;
}

std::string_view trim_dots_and_space(std::string_view s) {
  s = base::trim_white_space(s);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return base::trim_white_space(s);
}

// File names on Linux can hold arbitrary bytes, while the JSON library by default throws when it
// writes a string that is not UTF-8.
std::string path_text(const fs::path& p) { return base::lossy_utf8(p.string()); }

// The sum cannot wrap: register_offer() turned away offers whose sizes do not fit 64 bits, and an
// index enters `received` at most once.
std::uint64_t received_bytes(const Incoming& o) {
  std::uint64_t sum = 0;
  for (auto i : o.received)
    if (i < o.items.size()) sum += o.items[i].size;
  return sum;
}

bool listed(const std::vector<std::uint64_t>& v, std::uint64_t i) {
  return std::find(v.begin(), v.end(), i) != v.end();
}

// Moves `from` to `to` unless something stands there: true when moved,
// false (errno EEXIST) when it did.
bool move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL and ENOSYS mean that the file system or the kernel lacks the flag. Another errno,
  // EEXIST among them, is left for the caller to read.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails just as atomically.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// What one upload needs once the lock is released. `dest` and `size` are copies, so changes to the
// offer cannot touch them while the body is read; `shared` and `id` refer to handle_upload()'s
// arguments and must not outlive that call.
struct Upload {
  Shared& shared;
  const std::string& id;
  std::uint64_t index;
  fs::path dest;
  std::uint64_t size;
};

// A hidden file of this upload's own beside the destination.
Result<std::pair<int, fs::path>> open_part(const fs::path& dest) {
  std::error_code ec;
  // The part file goes into the destination's own folder because neither a rename nor a hard link
  // can cross file systems. For a new series that folder does not exist yet.
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return fail(ec.message());
  std::string name = dest.filename().string();
  if (!base::is_valid_utf8(name)) name = "item";
  for (int attempt = 0;; ++attempt) {
    fs::path part = dest.parent_path() / ("." + name + "." + new_id().substr(0, 8) + ".part");
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return std::pair{fd, part};
    // Only a taken name is worth another try with a fresh id; after nine attempts, 0 to 8, EEXIST
    // is reported too.
    if (errno != EEXIST || attempt == 8) return fail(base::errno_text(errno));
  }
}

// write() may take only part of the data, so the loop goes on with the rest: of 262144 bytes with
// 100000 taken, 162144 remain. On false, errno tells why; a zero result sets ENOSPC so that the
// caller has an error to put into words.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads the body into the part file; the failure is the answer's message.
Result<void> receive_body(net::Request& req, Upload& u, int fd) {
  std::vector<char> buf(kUploadBuffer);
  std::uint64_t count = 0;
  auto last_check = std::chrono::steady_clock::now();
  for (;;) {
    std::size_t n = req.read_body(buf.data(), buf.size());
    if (n == 0) break;
    count += n;
    // Tested before writing, so the part file never grows beyond the offered size.
    if (count > u.size) return fail("more data than offered");
    if (!write_all(fd, buf.data(), n)) return fail(base::errno_text(errno));
    auto now = std::chrono::steady_clock::now();
    if (now - last_check < kProgressEvery) continue;
    last_check = now;
    // The lock is held for this short check only, not for the read or the write. The lambda
    // returns the reason to stop, or none after reporting progress.
    std::optional<std::string> stop = u.shared.incoming.with([&](auto& incoming) -> std::optional<std::string> {
      auto it = incoming.find(u.id);
      if (it == incoming.end()) return "offer gone";
      Incoming& o = it->second;
      if (o.status != status::kAccepted) return "cancelled";
      // Finished items plus this one so far: with a 100-byte item stored and 20 bytes read of the
      // next, 120.
      o.bytes = received_bytes(o) + count;
      u.shared.emit("share:incoming", o);
      return std::nullopt;
    });
    if (stop) return fail(*stop);
  }
  // The loop ends on a zero read at whatever count, so a body that is too short is caught here.
  if (count != u.size) return fail("got " + std::to_string(count) + " of " + std::to_string(u.size) + " bytes");
  ::fsync(fd);
  return {};
}

// Failing exits of handle_upload() must come through here once the index is marked; an index left
// in `uploading` would have each retry answered as skipped. If the offer has gone meanwhile there
// is nothing to undo.
void unmark(Shared& shared, const std::string& id, std::uint64_t index) {
  shared.incoming.with([&](auto& incoming) {
    auto it = incoming.find(id);
    if (it != incoming.end()) it->second.uploading.erase(index);
  });
}

}  // namespace

// The text is made valid UTF-8 first so that the loop can step by whole characters: decode_utf8()
// sets `len` to the bytes of the one at `i`, which are copied or replaced by a single underscore,
// as in "a/b:c" to "a_b_c".
std::optional<std::string> clean_name(std::string_view text) {
  std::string safe;
  std::string valid = base::lossy_utf8(text);
  for (std::size_t i = 0, len = 0; i < valid.size(); i += len) {
    std::uint32_t cp = base::decode_utf8(valid, i, len);
    if (unsafe_char(cp))
      safe.push_back('_');
    else
      safe.append(valid, i, len);
  }
  std::string_view trimmed = trim_dots_and_space(safe);
  if (trimmed.empty()) return std::nullopt;
  // Both limits are needed, as a character can take several bytes: 180 characters of three bytes
  // are 540 bytes, far more than the 240 of kNameBytes.
  return library::cut_name_bytes(std::string(base::utf8_prefix_chars(trimmed, kNameChars)), kNameBytes, true);
}

// A root or entry that cannot be read is passed over without failing the search. Directory order
// is unspecified, so when two folders of one root share the slug, either may be found.
std::optional<fs::path> find_series_dir(const std::vector<std::string>& roots, std::string_view slug) {
  for (const auto& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code tec;
      if (!it->is_directory(tec)) continue;
      std::string name = it->path().filename().string();
      if (base::is_valid_utf8(name) && library::slugify(name) == slug) return it->path();
    }
  }
  return std::nullopt;
}

std::optional<fs::path> dest_for(const std::vector<std::string>& roots, const OfferItem& item, bool with_volumes) {
  auto series = clean_name(item.series);
  if (!series) return std::nullopt;
  auto name = clean_name(item.name);
  if (!name) return std::nullopt;
  std::string ext = library::ext_lower(*name);
  bool volume = item.kind == "volume";
  auto allowed =
      volume ? std::span<const std::string_view>(kVolumeExts) : std::span<const std::string_view>(kChapterExts);
  if (std::find(allowed.begin(), allowed.end(), ext) == allowed.end()) return std::nullopt;
  // An unknown kind was held against the chapter list above and is refused only here.
  if ((!volume && item.kind != "chapter") || roots.empty()) return std::nullopt;
  auto series_dir = find_series_dir(roots, library::slugify(*series));
  if (!series_dir) series_dir = fs::path(roots.front()) / *series;
  fs::path base = *series_dir;
  if (volume) {
    auto organized = library::organized_output_dir(*series_dir);
    base = organized ? *organized : *series_dir / ("volumes " + ext);
  } else {
    base = library::new_chapter_folder(*series_dir);
    // In a series that keeps no chapters yet, volumes coming with it would
    // be hidden by a chapter archive beside them.
    if (with_volumes && base == *series_dir && !library::has_loose_chapters(*series_dir))
      base = *series_dir / "chapters";
  }
  return base / *name;
}

// The sizes are the sender's word: without the overflow check, 2^64 - 1 and 1 would add up to 0.
std::optional<std::uint64_t> offer_total(const std::vector<OfferItem>& items) {
  std::uint64_t total = 0;
  for (const auto& item : items)
    if (__builtin_add_overflow(total, item.size, &total)) return std::nullopt;
  return total;
}

Result<std::string> register_offer(Shared& shared, OfferBody offer, const std::optional<std::string>& sender_ip) {
  auto total = offer_total(offer.items);
  if (!total) return fail("bad offer");
  Incoming o;
  o.id = new_id();
  o.from = std::move(offer.from);
  o.items = std::move(offer.items);
  o.status = std::string(status::kPending);
  o.total = *total;
  o.created = unix_now();
  o.sender_ip = sender_ip;
  std::vector<Incoming> expired;
  bool room = shared.incoming.with([&](auto& incoming) {
    std::size_t mine = 0, all = 0;
    for (auto it = incoming.begin(); it != incoming.end();) {
      const Incoming& other = it->second;
      if (other.status != status::kPending) {
        ++it;
        continue;
      }
      // min() keeps the unsigned difference at 0 when the clock was set back; otherwise it would
      // wrap to a huge age and expire a fresh offer.
      if (o.created - std::min(o.created, other.created) >= kPendingLifetime) {
        expired.push_back(std::move(it->second));
        expired.back().status = std::string(status::kCancelled);
        it = incoming.erase(it);
        continue;
      }
      ++all;
      if (same_address(other.sender_ip, sender_ip)) ++mine;
      ++it;
    }
    // Neither count includes the new offer: with 7 pending from this address it is let in as the
    // eighth, with 8 it is refused.
    return mine < kPendingPerAddress && all < kPendingTotal;
  });
  for (const auto& gone : expired) shared.emit("share:incoming", gone);
  if (!room) return fail(std::string(kTooManyOffers));
  shared.peers.with([&](auto& peers) {
    auto it = peers.find(o.from.id);
    if (it == peers.end()) return;
    const Peer& p = it->second;
    // The id in an offer is only what the sender claims, so the peer's known address has to match
    // as well before its fingerprint is attached.
    if (p.addr && p.tls_target && same_address(host_of(*p.addr), sender_ip)) o.peer_fp = p.tls_target->fp;
  });
  shared.emit("share:offer", o);
  std::string id = o.id;
  shared.incoming.with([&](auto& incoming) { incoming[id] = std::move(o); });
  return id;
}

Result<Incoming> respond(Shared& shared, const std::string& id, bool accept) {
  // Copied before the `incoming` lock is taken, so that the two locks are not nested.
  auto roots = shared.roots.with([](auto& r) { return r; });
  if (accept && roots.empty())
    return fail("Add a library folder first, so Varnel knows where to save what you receive.");
  auto answered = shared.incoming.with([&](auto& incoming) -> Result<Incoming> {
    auto it = incoming.find(id);
    if (it == incoming.end()) return fail("That offer is no longer available. Ask them to send it again.");
    Incoming& o = it->second;
    if (o.status != status::kPending) return fail("That offer was already answered.");
    if (!accept) {
      o.status = std::string(status::kDeclined);
      return o;
    }
    o.dests.clear();
    o.skipped.clear();
    o.folders.clear();
    // Collected before any item is placed, because a chapter may come earlier in the list than the
    // volumes that affect its folder.
    std::set<std::string> with_volumes;
    for (const auto& item : o.items)
      if (item.kind == "volume")
        if (auto name = clean_name(item.series)) with_volumes.insert(library::slugify(*name));
    for (std::uint64_t i = 0; i < o.items.size(); ++i) {
      auto series = clean_name(o.items[i].series);
      auto dest = dest_for(roots, o.items[i], series && with_volumes.count(library::slugify(*series)));
      std::error_code ec;
      // symlink_status() does not follow links, so a dangling link counts as taken, and so does a
      // path whose state cannot be read.
      if (!dest || fs::symlink_status(*dest, ec).type() != fs::file_type::not_found) o.skipped.push_back(i);
      if (dest) {
        std::string folder = path_text(dest->parent_path());
        if (std::find(o.folders.begin(), o.folders.end(), folder) == o.folders.end()) o.folders.push_back(folder);
      }
      // Refused items get an empty entry, so that dests[i] stays in step with items[i];
      // handle_upload() relies on it.
      o.dests.push_back(std::move(dest));
    }
    // With nothing left to send, say 3 items and all 3 skipped, the offer is done at once and no
    // upload is awaited.
    o.status = std::string(o.skipped.size() == o.items.size() ? status::kDone : status::kAccepted);
    return o;
  });
  if (answered) shared.emit("share:incoming", *answered);
  return answered;
}

std::vector<Incoming> list_incoming(Shared& shared) {
  auto all = shared.incoming.with([](auto& incoming) {
    std::vector<Incoming> out;
    for (const auto& [id, o] : incoming) out.push_back(o);
    return out;
  });
  // Stable, so offers created within the same second keep the map's order.
  std::stable_sort(all.begin(), all.end(), [](const Incoming& a, const Incoming& b) { return a.created > b.created; });
  return all;
}

// A null `sender` leaves out the address check; a pointer to an empty optional does not. An offer
// that is already finished gives true and stays unchanged. A running upload is not interrupted
// here: receive_body() sees the new status at its next check.
bool cancel_incoming(Shared& shared, const std::string& id, const std::optional<std::string>* sender) {
  return shared.incoming.with([&](auto& incoming) {
    auto it = incoming.find(id);
    if (it == incoming.end()) return false;
    Incoming& o = it->second;
    if (sender && !same_address(o.sender_ip, *sender)) return false;
    if (o.status == status::kPending || o.status == status::kAccepted) {
      o.status = std::string(status::kCancelled);
      shared.emit("share:incoming", o);
    }
    return true;
  });
}

// Works in three stages: claim the index under the lock, store the file without it, then record
// the outcome under the lock again. The offer can change or vanish in between, so the last stage
// looks it up afresh.
void handle_upload(net::Request& req, Shared& shared, const std::string& id, std::uint64_t index,
                   const std::optional<std::string>& ip) {
  std::optional<Upload> u;
  auto refusal = shared.incoming.with([&](auto& incoming) -> std::optional<std::pair<unsigned, json>> {
    auto it = incoming.find(id);
    if (it == incoming.end() || !same_address(it->second.sender_ip, ip))
      return std::pair{404u, json{{"error", "no such offer"}}};
    Incoming& o = it->second;
    if (o.status != status::kAccepted) return std::pair{409u, json{{"error", "offer not accepted"}}};
    // Comes before the destination check, so an item without a destination, which respond() listed
    // in `skipped`, is answered as skipped and not as missing.
    if (listed(o.received, index) || listed(o.skipped, index) || o.uploading.count(index))
      return std::pair{200u, json{{"skipped", true}}};
    if (index >= o.dests.size() || !o.dests[index]) return std::pair{404u, json{{"error", "no such item"}}};
    // Marked in the same locked section as the checks, or two simultaneous uploads of one index
    // could both pass them.
    o.uploading.insert(index);
    u.emplace(Upload{shared, id, index, *o.dests[index], o.items[index].size});
    return std::nullopt;
  });
  if (refusal) return respond_json(req, refusal->first, refusal->second);

  auto part = open_part(u->dest);
  if (!part) {
    unmark(shared, id, index);
    return respond_error(req, 400, part.error());
  }
  auto [fd, part_path] = *part;
  auto body = receive_body(req, *u, fd);
  ::close(fd);
  if (!body) {
    ::unlink(part_path.c_str());
    unmark(shared, id, index);
    return respond_error(req, 400, body.error());
  }
  bool existed = false;
  if (!move_no_replace(part_path, u->dest)) {
    // Saved at once, as unlink() may overwrite errno.
    int err = errno;
    ::unlink(part_path.c_str());
    if (err != EEXIST) {
      unmark(shared, id, index);
      return respond_error(req, 500, base::errno_text(err));
    }
    existed = true;
  }

  std::optional<json> received;
  bool gone = shared.incoming.with([&](auto& incoming) {
    auto it = incoming.find(id);
    if (it == incoming.end()) return true;
    Incoming& o = it->second;
    o.uploading.erase(index);
    (existed ? o.skipped : o.received).push_back(index);
    o.bytes = received_bytes(o);
    // An offer cancelled during the upload keeps that status, although the index is still
    // recorded.
    if (o.status == status::kAccepted && o.received.size() + o.skipped.size() >= o.items.size())
      o.status = std::string(status::kDone);
    shared.emit("share:incoming", o);
    if (o.status == status::kDone) {
      std::set<std::string> series;
      for (const auto& item : o.items) series.insert(item.series);
      received = json{{"id", o.id}, {"from", o.from}, {"series", series}, {"count", o.received.size()}};
    }
    return false;
  });
  if (gone) return respond_json(req, 200, json{{"ok", true}});
  if (received) shared.emit("share:received", *received);
  respond_json(req, 200, json{{"ok", true}, {"skipped", existed}});
}

}  // namespace varnel::share
