/*
 * Turns titles into a plain comparable form, collects the titles of a record, and measures how
 * close two texts are or whether one reads like a sequel of the other. The functions don't call
 * each other: ratio_str and looks_like_sequel compare the text exactly as given, so case and
 * accents count unless both sides went through normalize_text first. No state is shared beyond a
 * constant word list.
 */
#include "sources/title_match.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <unordered_map>

#include "base/utf8.h"

namespace varnel::mangadex {
namespace {

// Letters of other scripts fall outside these ranges, so a title written only in Cyrillic
// normalizes to an empty text.
bool in_kept_set(std::uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x3400 && c <= 0x9FFF);
}

std::vector<std::uint32_t> code_points(std::string_view s) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    out.push_back(base::decode_utf8(s, i, len));
    i += len;
  }
  return out;
}

void add_texts(const nlohmann::json& object, std::vector<std::string>& out) {
  for (const auto& [key, value] : object.items())
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) out.push_back(value.get<std::string>());
}

}  // namespace

std::string normalize_text(std::string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  if (U_FAILURE(err)) return {};
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString d = nfkd->normalize(u, err);
  if (U_FAILURE(err)) return {};
  icu::UnicodeString bare;
  for (std::int32_t i = 0; i < d.length(); i = d.moveIndex32(i, 1))
    if (u_getCombiningClass(d.char32At(i)) == 0) bare.append(d.char32At(i));
  // The root locale keeps the result independent of the machine: under Turkish rules "I" would
  // become a dotless letter that the kept set drops.
  bare.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  bool pending_space = false;
  // A space is only noted here and written before the next kept character, so none appears at the
  // start, at the end or twice in a row.
  auto put = [&](UChar32 c) {
    if (!in_kept_set(static_cast<std::uint32_t>(c))) {
      pending_space = true;
      return;
    }
    if (pending_space && !kept.isEmpty()) kept.append(UChar32{' '});
    pending_space = false;
    kept.append(c);
  };
  for (std::int32_t i = 0; i < bare.length(); i = bare.moveIndex32(i, 1)) {
    const UChar32 c = bare.char32At(i);
    if (c == '+') {
      // Pending on both sides makes the sign a word of its own: "A+B" gives "a plus b" and "C++"
      // gives "c plus plus".
      pending_space = true;
      for (char p : std::string_view("plus")) put(p);
      pending_space = true;
    } else {
      put(c);
    }
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::vector<std::string> candidate_titles(const nlohmann::json& attributes) {
  std::vector<std::string> out;
  if (!attributes.is_object()) return out;
  if (auto t = attributes.find("title"); t != attributes.end() && t->is_object()) add_texts(*t, out);
  if (auto alt = attributes.find("altTitles"); alt != attributes.end() && alt->is_array())
    for (const auto& element : *alt)
      if (element.is_object()) add_texts(element, out);
  return out;
}

double ratio_str(std::string_view a_text, std::string_view b_text) {
  const auto a = code_points(a_text), b = code_points(b_text);
  const std::size_t la = a.size(), lb = b.size();
  if (la + lb == 0) return 1.0;
  // Positions of each code point in b, in ascending order; the skip and the early break in the
  // scan below rely on that order.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> b2j;
  for (std::size_t j = 0; j < lb; ++j) b2j[b[j]].push_back(j);

  std::vector<std::array<std::size_t, 4>> stack{{0, la, 0, lb}};
  std::size_t matched = 0;
  // lengths[j] is the length of the common run ending at b[j] and the previous code point of a;
  // next collects the same for the current one.
  std::unordered_map<std::size_t, std::size_t> lengths, next;
  while (!stack.empty()) {
    auto [alo, ahi, blo, bhi] = stack.back();
    stack.pop_back();
    std::size_t besti = alo, bestj = blo, best = 0;
    lengths.clear();
    for (std::size_t i = alo; i < ahi; ++i) {
      next.clear();
      if (auto found = b2j.find(a[i]); found != b2j.end()) {
        for (std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          std::size_t k = 1;
          if (j > 0)
            if (auto prev = lengths.find(j - 1); prev != lengths.end()) k = prev->second + 1;
          next[j] = k;
          // Strictly greater, so among runs of equal length the one found first wins; accepting
          // ties would change which pieces are left to match, and so the ratio.
          if (k > best) {
            besti = i + 1 - k;
            bestj = j + 1 - k;
            best = k;
          }
        }
      }
      std::swap(lengths, next);
    }
    if (best == 0) continue;
    // Only what lies left of the block on both sides, or right of it on both, can still match.
    // "abcd" against "bcde" finds "bcd", leaves no such pair, and gives 2 * 3 / 8 = 0.75.
    if (alo < besti && blo < bestj) stack.push_back({alo, besti, blo, bestj});
    matched += best;
    if (besti + best < ahi && bestj + best < bhi) stack.push_back({besti + best, ahi, bestj + best, bhi});
  }
  return static_cast<double>(matched + matched) / static_cast<double>(la + lb);
}

bool looks_like_sequel(std::string_view name, std::string_view candidate) {
  if (name.empty() || candidate.empty() || name == candidate) return false;
  const auto at = candidate.find(name);
  if (at == std::string_view::npos) return false;
  std::string rest(candidate.substr(0, at));
  // The space keeps the text before and after the name from joining into a word that neither side
  // holds.
  rest += ' ';
  rest += candidate.substr(at + name.size());
  static const std::array<std::string_view, 13> kMarkers = {
      "ii", "iv", "vi", "ix", "iii", "vii", "viii", "zoku", "third", "fifth", "gaiden", "second", "fourth"};
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::size_t start = 0;
  // Runs one step past the end to close the last word. Markers must equal a whole lower-case word,
  // so "vi" does not match inside "viking".
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && alnum(rest[i])) continue;
    std::string_view word(rest.data() + start, i - start);
    for (auto m : kMarkers)
      if (word == m) return true;
    start = i + 1;
  }
  // A digit counts even when attached to other letters, as in "part2", which the word test misses.
  for (char c : rest)
    if (c >= '0' && c <= '9') return true;
  return false;
}

}  // namespace varnel::mangadex
