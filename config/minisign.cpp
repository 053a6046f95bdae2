/*
 * Turns minisign keys and signatures into fixed-size arrays and checks downloaded bytes against
 * them. The parsers test every length and algorithm letter before copying, so the checks work on
 * complete values. A caller that hashes while downloading feeds a Prehash and passes its digest to
 * verify_digest; verify_file does the same for a prehashed file on disk and maps a legacy one.
 * Both ways end in verify_message, which wants the key id, the content signature and the comment
 * signature all to match.
 */
#include "config/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "base/base64.h"

namespace varnel::app_config {
namespace {

// The header reserves 384 raw bytes for this state without including libsodium. A larger state
// would be written past the end of that buffer, so the build stops instead.
static_assert(sizeof(crypto_generichash_state) <= 384);

bool sodium_ready() {
  // sodium_init gives 0 at first and 1 when already done, so only a negative result is a failure.
  // The static keeps the outcome for the whole run.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ')) s.remove_prefix(1);
  return std::string(s);
}

// Blank lines inside the text keep their place, because parse_signature picks lines by index; only
// those at the end go. "a\nb\n\n" gives two lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto cut = text.find('\n');
    out.push_back(trim(text.substr(0, cut)));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The file's own text, also when it came Base64-encoded once more.
std::string unwrap(std::string_view text) {
  std::string t = trim(text);
  if (t.starts_with("untrusted comment:")) return t;
  // Line breaks and spaces go first, so Base64 wrapped over several lines decodes as one text.
  std::string compact;
  for (char c : t)
    if (c != '\n' && c != '\r' && c != ' ') compact.push_back(c);
  auto decoded = base::base64_decode(compact);
  // Text that does not decode goes on unchanged, and the parser then refuses it with its own
  // message.
  return decoded ? *decoded : t;
}

}  // namespace

Result<MinisignKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(unwrap(text));
  // The last line that is not blank holds the key. Empty text gives an empty line here, which
  // fails the size check below.
  std::string line = lines.empty() ? "" : lines.back();
  auto bytes = base::base64_decode(line);
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key; the copies below rely on this
  // size.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("The update key is not a minisign public key.");
  MinisignKey k;
  std::memcpy(k.id.data(), bytes->data() + 2, 8);
  std::memcpy(k.key.data(), bytes->data() + 10, 32);
  return k;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  auto lines = lines_of(unwrap(text));
  constexpr std::string_view kTrusted = "trusted comment: ";
  // Exactly four lines: comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return fail("The update's signature is not a minisign signature.");
  auto sig = base::base64_decode(lines[1]);
  auto global = base::base64_decode(lines[3]);
  // 74 bytes are 2 algorithm letters, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74 || !global || global->size() != 64 || (*sig)[0] != 'E')
    return fail("The update's signature is not a minisign signature.");
  MinisignSignature s;
  if ((*sig)[1] == 'D')
    s.prehashed = true;
  else if ((*sig)[1] != 'd')
    return fail("The update's signature uses an unknown algorithm.");
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  // Only the text after the prefix is kept, because the global signature covers just that:
  // "trusted comment: v1" leaves "v1".
  s.trusted_comment = lines[2].substr(kTrusted.size());
  std::memcpy(s.global.data(), global->data(), 64);
  return s;
}

Prehash::Prehash() {
  // The library must be initialized before the hash is used. The result is not needed here, since
  // verify_message asks again and refuses if it failed.
  sodium_ready();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_), nullptr, 0, 64);
}

void Prehash::update(std::string_view bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<std::uint8_t, 64> Prehash::finish() {
  std::array<std::uint8_t, 64> out{};
  // The 64 bytes asked for here must equal the length given at init. This ends the state: no
  // update may follow.
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_), out.data(), out.size());
  return out;
}

namespace {

// The key id, the file's signature over `message`, then the global one.
Result<void> verify_message(const unsigned char* message, std::size_t size, const MinisignSignature& sig,
                            const MinisignKey& key) {
  if (!sodium_ready()) return fail("The signature check could not start.");
  // Compared first, so another key is reported as such and not as changed contents.
  if (sig.key_id != key.id) return fail("The update was signed with another key.");
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return fail("The update's signature does not match its contents.");
  // The global signature covers the 64 signature bytes followed by the comment, so a comment taken
  // from another signature fails. A comment of 20 bytes makes 84 signed bytes.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail("The update's signature has a changed comment.");
  return {};
}

}  // namespace

Result<void> verify_digest(const std::array<std::uint8_t, 64>& digest, const MinisignSignature& sig,
                           const MinisignKey& key) {
  // A legacy signature covers the file itself, so a digest could not match it; this gives the real
  // reason.
  if (!sig.prehashed) return fail("The update's signature needs the whole file.");
  return verify_message(digest.data(), digest.size(), sig, key);
}

Result<void> verify_file(const std::filesystem::path& path, const MinisignSignature& sig, const MinisignKey& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("The downloaded update could not be read.");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return fail("The downloaded update could not be read.");
  }
  if (sig.prehashed) {
    Prehash h;
    // One buffer of 1 MiB serves the whole file, so memory use does not grow with the download.
    std::vector<char> buf(1u << 20);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        ::close(fd);
        return fail("The downloaded update could not be read.");
      }
      if (n == 0) break;
      h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return verify_digest(h.finish(), sig, key);
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file gets no mapping. The mapping outlives the
  // descriptor, which can be closed at once.
  void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  ::close(fd);
  if (size && map == MAP_FAILED) return fail("The downloaded update could not be read.");
  static const unsigned char kEmpty = 0;
  // An empty file is checked as zero bytes at a valid pointer. The mapping must stay until this
  // returns.
  auto r = verify_message(size ? static_cast<const unsigned char*>(map) : &kEmpty, size, sig, key);
  if (size) ::munmap(map, size);
  return r;
}

}  // namespace varnel::app_config
