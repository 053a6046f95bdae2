// A SentencePiece unigram vocabulary read from its model file.
//
// Our own protocol-buffer reader takes the pieces and the normalizer spec;
// the normalizer walks the precompiled character map (a Darts-clone double
// array) directly, so the Unicode normalization is whatever the model was
// built with. Encoding is a Viterbi segmentation with byte fallback for
// unknown characters. Reading never fails: malformed input only ends it
// early. Read-only after construction; any number of threads may share one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnel::pemlox::spm {

enum class PieceType { Normal, Unknown, Control, UserDefined, Byte, Unused };

struct TokenSpan {
  std::uint32_t id;
  std::size_t start, end;  // bytes of the normalized text
  bool operator==(const TokenSpan&) const = default;
};

class Normalizer {
 public:
  Normalizer() = default;
  Normalizer(std::span<const std::uint8_t> charsmap, bool add_dummy_prefix, bool remove_extra_whitespaces,
             bool escape_whitespaces);

  std::string normalize(std::string_view text) const;
  // The replacement of the longest rule matching the start of `in` (or of
  // its first character) and the bytes it consumes; `in` is not empty.
  std::pair<std::string_view, std::size_t> normalize_prefix(std::string_view in) const;

  bool add_dummy_prefix = true;
  bool remove_extra_whitespaces = true;
  bool escape_whitespaces = true;

 private:
  std::vector<std::uint32_t> units_;
  std::string blob_;
};

class SpmVocab {
 public:
  static SpmVocab from_bytes(std::span<const std::uint8_t> bytes);

  std::vector<std::uint32_t> encode(std::string_view text) const;
  std::vector<TokenSpan> viterbi_with_offsets(std::string_view normalized) const;
  std::string decode(std::span<const std::uint32_t> ids) const;

  std::vector<std::string> pieces;
  std::vector<PieceType> types;
  std::vector<float> scores;
  Normalizer normalizer;
  std::array<std::optional<std::uint32_t>, 256> byte_ids{};
  std::size_t longest_piece = 1;
  std::uint32_t eos_id = 0;
  std::uint32_t unk_id = 1;
  float min_score = 3.4028235e38f;

  std::optional<std::uint32_t> id_of(std::string_view piece) const;
  std::size_t size() const { return pieces.size(); }

 private:
  void index();
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Every piece text and every prefix of one; −1 for a prefix that is no
  // piece, so the Viterbi pass stops extending a match as soon as it can.
  std::unordered_map<std::string, std::int64_t, Hash, std::equal_to<>> table_;
};

}  // namespace varnel::pemlox::spm
