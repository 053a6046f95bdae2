/*
 * Reads a SentencePiece model and turns text into piece ids and back. `from_bytes` walks the
 * protocol-buffer fields, builds the normalizer and ends with `index`, which fills the lookup
 * table and the limits that the search needs. `encode` normalizes the text and then finds the
 * best-scoring cut with `viterbi_with_offsets`; `decode` joins pieces, rebuilds characters from
 * byte pieces and restores spaces. The vectors `pieces`, `scores` and `types` run in parallel, and
 * a piece's position in them is its id.
 */
#include "pemlox/spm.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/little_endian.h"
#include "base/utf8.h"

namespace varnel::pemlox::spm {
namespace {

constexpr std::string_view kSpace = "\xE2\x96\x81";  // U+2581

// Protocol-buffer wire reading: a short input ends the reading, nothing more.
struct Wire {
  // Next unread byte; it moves towards `end` and does not pass it.
  const std::uint8_t* p;
  const std::uint8_t* end;

  bool done() const { return p >= end; }
  // Seven bits per byte, lowest group first, the high bit meaning that more follow: 0x96 0x01
  // gives 22 + 128 = 150. False when the input runs out or ten bytes all ask for more.
  bool varint(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; p < end && shift < 64; shift += 7) {
      std::uint8_t b = *p++;
      v |= std::uint64_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  // One field: its number, wire type and payload (varint value or bytes).
  bool field(std::uint64_t& number, int& type, std::uint64_t& value, std::span<const std::uint8_t>& bytes) {
    std::uint64_t key;
    if (!varint(key)) return false;
    // The low three bits are the wire type, the rest the field number: key 0x0A is field 1 of type
    // 2.
    number = key >> 3;
    type = static_cast<int>(key & 7);
    switch (type) {
      case 0:
        return varint(value);
      case 1:
      case 5: {
        std::size_t n = type == 1 ? 8 : 4;
        if (static_cast<std::size_t>(end - p) < n) return false;
        // A view into the input, not a copy, so the input must outlive its use.
        bytes = {p, n};
        p += n;
        return true;
      }
      case 2: {
        std::uint64_t len;
        if (!varint(len)) return false;
        // A length past the end is cut to what is left, unlike a short fixed-width field, which
        // fails.
        std::size_t n = std::min<std::uint64_t>(len, static_cast<std::size_t>(end - p));
        bytes = {p, n};
        p += n;
        return true;
      }
      default:
        return false;
    }
  }
};

PieceType piece_type(std::uint64_t v) {
  switch (v) {
    case 2:
      return PieceType::Unknown;
    case 3:
      return PieceType::Control;
    case 4:
      return PieceType::UserDefined;
    case 5:
      return PieceType::Unused;
    case 6:
      return PieceType::Byte;
    default:
      return PieceType::Normal;
  }
}

// Reads the byte out of a piece spelled like "<0x0A>", here 10. The range test after each digit
// also keeps `v` from overflowing on long digit strings.
std::optional<unsigned> byte_piece_value(std::string_view s) {
  if (s.size() < 5 || s.substr(0, 3) != "<0x" || s.back() != '>') return std::nullopt;
  std::string_view digits = s.substr(3, s.size() - 4);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
    if (v > 255) return std::nullopt;
  }
  return v;
}

// Bits 10 and up hold the offset, and bit 9 scales it by 256: 0xC00 gives 3, 0xE00 gives 3 << 8 =
// 768.
std::uint32_t offset_of(std::uint32_t u) { return (u >> 10) << ((u & 0x200) >> 6); }
// Bit 31 is kept in the label, so a unit with that bit set never equals an input byte.
std::uint32_t label_of(std::uint32_t u) { return u & 0x800000FFu; }
bool has_leaf(std::uint32_t u) { return u & 0x100; }

bool is_cont(std::uint8_t c) { return (c & 0xC0) == 0x80; }

}  // namespace

// The map is a 4-byte little-endian trie size, the trie as 32-bit units, then a blob of
// NUL-terminated replacements. A map under 5 bytes leaves both empty, so no replacements apply. A
// size larger than the data gives the trie all that is there and leaves the blob empty.
Normalizer::Normalizer(std::span<const std::uint8_t> map, bool dummy, bool remove_ws, bool escape)
    : add_dummy_prefix(dummy), remove_extra_whitespaces(remove_ws), escape_whitespaces(escape) {
  if (map.size() < 5) return;
  std::uint32_t t = base::le32(map.data());
  std::span<const std::uint8_t> rest = map.subspan(4);
  std::span<const std::uint8_t> trie = rest.subspan(0, std::min<std::size_t>(t, rest.size()));
  if (t <= rest.size()) blob_.assign(reinterpret_cast<const char*>(rest.data()) + t, rest.size() - t);
  units_.resize(trie.size() / 4);
  if (!units_.empty()) std::memcpy(units_.data(), trie.data(), units_.size() * 4);  // little-endian host
}

// Returns the replacement for the start of `in` and the number of input bytes it covers. `in` must
// not be empty, as its first byte is read. At least one byte is always used, which lets the loops
// in `normalize` end. The view may point into `blob_` or into `in`, so it must not outlive them.
std::pair<std::string_view, std::size_t> Normalizer::normalize_prefix(std::string_view in) const {
  if (!units_.empty()) {
    std::size_t node = offset_of(units_[0]);
    std::optional<std::uint32_t> value;
    std::size_t match = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::uint8_t c = static_cast<std::uint8_t>(in[i]);
      // XOR with the byte gives the child's slot; the label test below confirms that the slot
      // really belongs to this byte.
      node ^= c;
      if (node >= units_.size()) break;
      const std::uint32_t u = units_[node];
      if (label_of(u) != c) break;
      node ^= offset_of(u);
      if (has_leaf(u)) {
        if (node >= units_.size()) break;
        // The walk goes on after a hit, so a longer match replaces a shorter one.
        value = units_[node] & 0x7FFFFFFFu;
        match = i + 1;
      }
    }
    if (value) {
      // A value past the blob's end gives an empty replacement.
      std::string_view blob(blob_);
      std::string_view rep = *value < blob.size() ? blob.substr(*value) : std::string_view();
      return {rep.substr(0, rep.find('\0')), match};
    }
  }
  const auto c = static_cast<std::uint8_t>(in[0]);
  // Without a trie match one whole character passes unchanged. A bad lead byte or missing
  // continuation bytes give U+FFFD for a single byte, and reading resumes at the next one.
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  bool ok = len != 0 && len <= in.size();
  for (std::size_t i = 1; ok && i < len; ++i) ok = is_cont(static_cast<std::uint8_t>(in[i]));
  if (!ok) return {"\xEF\xBF\xBD", 1};
  return {in.substr(0, len), len};
}

// With all three options on and no map, "  a  b " becomes "▁a▁b": leading spaces are skipped, the
// prefix is added, the inner run shrinks to one and the tail is cut.
std::string Normalizer::normalize(std::string_view text) const {
  std::size_t pos = 0;
  if (remove_extra_whitespaces)
    while (pos < text.size()) {
      auto [rep, used] = normalize_prefix(text.substr(pos));
      if (rep != " ") break;
      pos += used;
    }
  // Text that is empty or all spaces returns here, before the prefix could be added.
  if (pos >= text.size()) return {};
  const std::string_view space = escape_whitespaces ? kSpace : std::string_view(" ");
  std::string out;
  out.reserve((text.size() - pos) * 3 + space.size());
  if (add_dummy_prefix) out += space;
  bool prev_space = remove_extra_whitespaces;
  while (pos < text.size()) {
    auto [rep, used] = normalize_prefix(text.substr(pos));
    pos += used;
    if (prev_space)
      while (!rep.empty() && rep[0] == ' ') rep.remove_prefix(1);
    if (!rep.empty()) {
      for (char c : rep) {
        if (c == ' ' && escape_whitespaces)
          out += kSpace;
        else
          out += c;
      }
      // Updated only for non-empty output, so a character that normalizes to nothing does not
      // break up a run of spaces.
      prev_space = rep.back() == ' ';
    }
    if (!remove_extra_whitespaces) prev_space = false;
  }
  if (remove_extra_whitespaces)
    while (out.size() >= space.size() && std::string_view(out).substr(out.size() - space.size()) == space)
      out.resize(out.size() - space.size());
  return base::lossy_utf8(out);
}

SpmVocab SpmVocab::from_bytes(std::span<const std::uint8_t> bytes) {
  SpmVocab v;
  Wire w{bytes.data(), bytes.data() + bytes.size()};
  // Only remembered in the loop and parsed after it; if the field repeats, the last one counts.
  std::optional<std::span<const std::uint8_t>> spec;
  std::uint64_t num, val = 0;
  int type;
  std::span<const std::uint8_t> body;
  while (!w.done() && w.field(num, type, val, body)) {
    if (num == 1 && type == 2) {
      std::string text;
      float score = 0;
      PieceType pt = PieceType::Normal;
      Wire p{body.data(), body.data() + body.size()};
      std::uint64_t pn, pv = 0;
      int ptype;
      std::span<const std::uint8_t> pb;
      while (!p.done() && p.field(pn, ptype, pv, pb)) {
        if (pn == 1 && ptype == 2)
          text = base::lossy_utf8({reinterpret_cast<const char*>(pb.data()), pb.size()});
        else if (pn == 2 && ptype == 5)
          std::memcpy(&score, pb.data(), 4);
        else if (pn == 3 && ptype == 0)
          pt = piece_type(pv);
      }
      // All three are pushed even when a field was absent, with empty text, score 0 or Normal, so
      // that ids stay aligned with the file order.
      v.pieces.push_back(std::move(text));
      v.scores.push_back(score);
      v.types.push_back(pt);
    } else if (num == 3 && type == 2) {
      spec = body;
    }
  }
  if (spec) {
    std::span<const std::uint8_t> map;
    // These hold for any setting the spec does not mention.
    bool dummy = true, remove = true, escape = true;
    Wire s{spec->data(), spec->data() + spec->size()};
    while (!s.done() && s.field(num, type, val, body)) {
      if (num == 2 && type == 2)
        map = body;
      else if (num == 3 && type == 0)
        dummy = val != 0;
      else if (num == 4 && type == 0)
        remove = val != 0;
      else if (num == 5 && type == 0)
        escape = val != 0;
    }
    v.normalizer = Normalizer(map, dummy, remove, escape);
  }
  // Must come after all pieces are read, since the table, `longest_piece` and `min_score` are
  // derived from them.
  v.index();
  return v;
}

void SpmVocab::index() {
  table_.reserve(pieces.size() * 2);
  for (std::uint32_t id = 0; id < pieces.size(); ++id) {
    const std::string& s = pieces[id];
    longest_piece = std::max(longest_piece, s.size());
    // Each proper prefix is entered as -1, which tells the search that a longer piece may follow.
    // `try_emplace` leaves a real id alone, while the assignment below overwrites a -1: with "ab"
    // then "a", the entry for "a" goes from -1 to 1. Of two equal pieces the later id wins.
    for (std::size_t len = 1; len < s.size(); ++len) table_.try_emplace(s.substr(0, len), -1);
    table_[s] = id;
    if (!std::isnan(scores[id])) min_score = std::min(min_score, scores[id]);
    if (types[id] == PieceType::Byte)
      if (auto b = byte_piece_value(s)) byte_ids[*b] = id;
  }
  if (auto id = id_of("</s>")) eos_id = *id;
  if (auto id = id_of("<unk>")) unk_id = *id;
}

std::optional<std::uint32_t> SpmVocab::id_of(std::string_view piece) const {
  auto it = table_.find(piece);
  // A negative entry is only a prefix of some piece, not a piece.
  if (it == table_.end() || it->second < 0) return std::nullopt;
  return static_cast<std::uint32_t>(it->second);
}

// `best[i]` is the highest score for cutting the first i bytes, and `back[i]` is the last piece of
// that cut. Every step leads to the right, so `best[w]` is final once the loop reaches w. The
// offsets returned refer to `s`, which for `encode` is the normalized text.
std::vector<TokenSpan> SpmVocab::viterbi_with_offsets(std::string_view s) const {
  const std::size_t n = s.size();
  if (n == 0) return {};
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  struct Back {
    std::size_t from = SIZE_MAX;
    std::uint32_t id = 0;
  };
  std::vector<float> best(n + 1, kNone);
  std::vector<Back> back(n + 1);
  best[0] = 0;
  // Ten below the lowest piece score, so an unknown character costs more than any one piece: a
  // minimum of -12 gives -22.
  const float unk_score = min_score + -10.0f;
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  for (std::size_t w = 0; w < n; ++w) {
    if ((w != 0 && is_cont(at(w))) || best[w] == kNone) continue;
    const std::size_t last = std::min(w + longest_piece, n);
    for (std::size_t j = w + 1; j <= last; ++j) {
      // Pieces may end only at character boundaries.
      if (j != n && is_cont(at(j))) continue;
      auto it = table_.find(s.substr(w, j - w));
      if (it == table_.end()) break;  // no piece continues this prefix
      if (it->second < 0) continue;
      const auto id = static_cast<std::uint32_t>(it->second);
      // Control, unknown, unused and byte pieces are not matched by their spelling in the text.
      if (types[id] != PieceType::Normal && types[id] != PieceType::UserDefined) continue;
      const float cand = best[w] + scores[id];
      // The strict comparison keeps the earlier start on a tie, which means the longer last piece.
      // A NaN score never wins.
      if (cand > best[j]) best[j] = cand, back[j] = {w, id};
    }
    // Stepping over one whole character as unknown lets the path go on where no piece fits.
    std::size_t k = w + 1;
    while (k < n && is_cont(at(k))) ++k;
    const float cand = best[w] + unk_score;
    if (cand > best[k]) best[k] = cand, back[k] = {w, unk_id};
  }
  std::vector<TokenSpan> rev;
  for (std::size_t pos = n; pos > 0;) {
    const Back b = back[pos];
    if (b.from == SIZE_MAX) break;
    if (b.id == unk_id) {
      std::vector<TokenSpan> bytes;
      // An unknown character is spelled out in byte pieces that all carry its full span, so "é"
      // gives the ids for C3 and A9. `unk_id` is used only when none of its bytes has a piece.
      for (std::size_t i = b.from; i < pos; ++i)
        if (auto id = byte_ids[at(i)]) bytes.push_back({*id, b.from, pos});
      if (bytes.empty()) bytes.push_back({unk_id, b.from, pos});
      // Inserted backwards because the whole list is reversed at the end.
      rev.insert(rev.end(), bytes.rbegin(), bytes.rend());
    } else {
      rev.push_back({b.id, b.from, pos});
    }
    pos = b.from;
  }
  return {rev.rbegin(), rev.rend()};
}

std::vector<std::uint32_t> SpmVocab::encode(std::string_view text) const {
  std::vector<std::uint32_t> ids;
  for (const auto& t : viterbi_with_offsets(normalizer.normalize(text))) ids.push_back(t.id);
  return ids;
}

std::string SpmVocab::decode(std::span<const std::uint32_t> ids) const {
  std::string out, bytes;
  // A run of byte pieces is the UTF-8 of the characters they were cut from.
  auto flush = [&] {
    if (!bytes.empty()) out += base::lossy_utf8(bytes);
    bytes.clear();
  };
  for (auto id : ids) {
    if (id >= pieces.size()) continue;
    const PieceType t = types[id];
    // Skipped without a flush, so a run of byte pieces continues across such an id.
    if (t == PieceType::Unknown || t == PieceType::Control) continue;
    if (t == PieceType::Byte) {
      // A Byte piece whose spelling does not parse falls through and is added as ordinary text.
      if (auto b = byte_piece_value(pieces[id])) {
        bytes += static_cast<char>(*b);
        continue;
      }
    }
    // Pending bytes must go out before the next piece to keep the order.
    flush();
    out += pieces[id];
  }
  flush();
  std::string text;
  text.reserve(out.size());
  for (std::size_t i = 0; i < out.size();) {
    if (std::string_view(out).substr(i, 3) == kSpace)
      text += ' ', i += 3;
    else
      text += out[i++];
  }
  // Drops the space left by the prefix that `normalize` can add: "▁Hello" and "▁world" decode to
  // "Hello world".
  std::size_t lead = 0;
  while (lead < text.size() && std::string_view(" \t\n\r\f\v").find(text[lead]) != std::string_view::npos) ++lead;
  return text.substr(lead);
}

}  // namespace varnel::pemlox::spm
