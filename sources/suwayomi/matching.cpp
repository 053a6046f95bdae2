/*
 * Decides which entries of a chapter list get fetched and, once their folders are on disk, whether
 * the packing plan still fits what the source delivered. choose_chapters picks and sorts the
 * entries against the plan, or fails with the sentence built by missing_chapters_message. Its
 * volume flag and chapters have the shape replan takes, which also weighs the folders' numbers and
 * sizes. Numbers link the steps, compared as doubles within a small tolerance. No state is kept
 * between calls, and only replan reads the disk.
 */
#include "sources/suwayomi/matching.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "base/utf8.h"
#include "library/model/names.h"
#include "sources/suwayomi/catalog.h"
#include "sources/suwayomi/conn.h"

namespace varnel::suwayomi {

namespace {

bool is_space(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Lowers ASCII letters only, which is enough for the prefix tests on "volume", "vol" and "ch";
// bytes of other scripts pass through unchanged.
std::string lower_trimmed_name(const json& entry) {
  std::string name(trim(v_str(entry, "name")));
  for (auto& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return name;
}

bool matches(double a, double b) { return std::fabs(a - b) < 1e-6; }

// Casting a double outside the 64-bit range is undefined, so values from 2^63 up and from -2^63
// down are clamped before the cast.
std::int64_t to_i64_saturating(double n) {
  if (n >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (n <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(n);
}

// The fewest digits that read back as the same double, so 12.5 gives "12.5"; no double needs more
// than 24 characters this way.
std::string shortest(double n) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, end);
}

}  // namespace

std::string sanitize_folder(std::string_view name, std::string_view fallback) {
  // Control characters (NUL, newlines) and bidirectional overrides go; the
  // nine characters no folder name on any system takes become spaces.
  std::string s;
  const std::string valid = base::lossy_utf8(name);
  for (std::size_t i = 0, len = 0; i < valid.size(); i += len) {
    std::uint32_t cp = base::decode_utf8(valid, i, len);
    if (library::is_control_char(cp) || library::is_bidi_control(cp)) continue;
    // The cp < 0x80 test must come before the cast: U+013A cut down to one byte would be 0x3A, a
    // colon, and a valid letter would turn into a space.
    if (cp < 0x80 && std::string_view("<>:/\\|?*\"").find(static_cast<char>(cp)) != std::string_view::npos)
      s.push_back(' ');
    else
      s.append(valid, i, len);
  }
  auto tidy = [](std::string_view v) {
    v = trim(v);
    while (!v.empty() && v.back() == '.') v.remove_suffix(1);
    return trim(v);
  };
  std::string out(tidy(s));
  // Tidied a second time because the cut can end the name right after a blank or a dot that used
  // to be in the middle.
  out = std::string(tidy(library::cut_name_bytes(std::move(out), kFolderNameBytes, false)));
  // A name of dots and blanks alone (". .", "..") would name the library
  // root or its parent.
  bool only_dots = std::all_of(out.begin(), out.end(), [](unsigned char ch) { return ch == '.' || is_space(ch); });
  if (out.empty() || only_dots) return std::string(fallback);
  return out;
}

std::string chapter_label(double number) {
  char buf[64];
  if (std::fabs(number - std::floor(number)) < 1e-9)
    std::snprintf(buf, sizeof buf, "Chapter %04lld", static_cast<long long>(to_i64_saturating(number)));
  else
    std::snprintf(buf, sizeof buf, "Chapter %07.1f", number);
  return buf;
}

std::string number_text(double n) {
  if (n - std::floor(n) < 1e-9) return std::to_string(to_i64_saturating(n));
  return shortest(n);
}

// True when at least 80% of the names start like a volume and none starts like a chapter. Of ten
// entries, eight volumes and two extras pass, seven volumes do not, and a single "Ch. 5" rules it
// out.
bool entries_are_volumes(const json& list) {
  if (!list.is_array() || list.empty()) return false;
  std::size_t v = 0, c = 0;
  for (const auto& e : list) {
    auto name = lower_trimmed_name(e);
    if (name.starts_with("volume") || name.starts_with("vol.") || name.starts_with("vol ")) ++v;
    if (name.starts_with("chapter") || name.starts_with("ch.") || name.starts_with("ch ")) ++c;
  }
  return 5 * v >= 4 * list.size() && c == 0;
}

namespace {

// Needs a digit after the prefix, with blanks and dots skipped: "vol. 3" and "vol3" count, "volume
// extra" does not.
bool numbered_volume_name(const std::string& name) {
  std::size_t at;
  if (name.starts_with("volume"))
    at = 6;
  else if (name.starts_with("vol"))
    at = 3;
  else
    return false;
  while (at < name.size() && (is_space(name[at]) || name[at] == '.')) ++at;
  return at < name.size() && name[at] >= '0' && name[at] <= '9';
}

// Names up to three chapters, as in "Ch. 1, 2.5", and gives only the count from four on, so the
// message stays short.
std::string wanted_phrase(const std::vector<double>& wanted) {
  if (wanted.empty()) return "its chapters";
  if (wanted.size() >= 4) return "these " + std::to_string(wanted.size()) + " chapters";
  std::string out = "Ch. ";
  for (std::size_t i = 0; i < wanted.size(); ++i) out += (i ? ", " : "") + number_text(wanted[i]);
  return out;
}

}  // namespace

std::string missing_chapters_message(const json& list, const std::vector<double>& wanted) {
  const auto phrase = wanted_phrase(wanted);
  std::size_t volumes = 0, entries = list.is_array() ? list.size() : 0;
  std::vector<double> numbers;
  if (list.is_array())
    for (const auto& e : list) {
      if (numbered_volume_name(lower_trimmed_name(e))) ++volumes;
      if (auto n = chapter_number(e); n && *n > 0) numbers.push_back(*n);
    }
  // Half of the entries is enough here, as this only picks the wording. It is tested before the
  // number range, since volume numbers would otherwise be reported as chapters.
  if (volumes > 0 && 2 * volumes >= entries) {
    std::string count = volumes == 1 ? "1 volume" : std::to_string(volumes) + " volumes";
    return "This source only has the series as whole volumes (" + count + "), not separate chapters, so " + phrase +
           " can't be downloaded on its own. Download the volume instead, or add a source that lists individual "
           "chapters.";
  }
  if (!numbers.empty()) {
    auto [lo, hi] = std::minmax_element(numbers.begin(), numbers.end());
    return "This source doesn't have " + phrase + ": it only lists chapters " + number_text(*lo) + "–" +
           number_text(*hi) + ". Try another source.";
  }
  return "This source doesn't number the chapters of this series, so " + phrase +
         " can't be matched. Try another source.";
}

Result<ChapterChoice> choose_chapters(const json& list, const std::vector<organize::PlanVolume>& plan, bool raw) {
  ChapterChoice out;
  // Volume mode needs a plan to match against, and a raw download never uses it.
  out.volume_entries = !raw && !plan.empty() && entries_are_volumes(list);
  std::vector<double> wanted;
  for (const auto& v : plan) wanted.insert(wanted.end(), v.chapters.begin(), v.chapters.end());
  if (list.is_array())
    for (const auto& e : list) {
      auto n = chapter_number(e);
      if (!n) continue;
      bool take;
      if (out.volume_entries)
        take = std::any_of(plan.begin(), plan.end(), [&](const auto& v) { return matches(*n, v.n); });
      else
        take = wanted.empty() || std::any_of(wanted.begin(), wanted.end(), [&](double w) { return matches(*n, w); });
      if (!take) continue;
      auto index = v_i64(e, "index");
      // An index of 0 counts as absent; an entry with neither value is left out, even when its
      // number matches.
      if (index == 0) index = v_i64(e, "sourceOrder");
      if (index == 0) continue;
      out.chapters.push_back({v_str(e, "name"), index, *n, v_i64(e, "pageCount")});
    }
  if (out.chapters.empty()) return fail(missing_chapters_message(list, wanted));
  // Stable, so entries sharing a number stay in the order of the list.
  std::stable_sort(out.chapters.begin(), out.chapters.end(),
                   [](const WantChapter& a, const WantChapter& b) { return a.number < b.number; });
  return out;
}

namespace {

std::optional<double> folder_number(const std::filesystem::path& folder) {
  auto name = folder.filename().string();
  if (!library::is_valid_utf8(name)) return std::nullopt;
  return library::parse_num(name);
}

// Counts direct entries of any kind. A folder that can't be read to the end counts as 0, not as a
// partial figure.
std::size_t entry_count(const std::filesystem::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? 0 : n;
}

std::uint32_t to_u32(double n) {
  // Written as a negation so that NaN also gives 0; fractions are dropped, so 2.7 gives 2.
  if (!(n > 0)) return 0;
  if (n >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

// Returns the plan unchanged, without a label, unless the source delivers volumes. That is either
// known from volume_entries or inferred below from the folders and names.
Replan replan(const std::vector<organize::PlanVolume>& plan, bool volume_entries,
              const std::vector<WantChapter>& chapters, const std::vector<std::filesystem::path>& folders) {
  Replan out{plan, std::nullopt};
  if (volume_entries) {
    std::vector<double> numbers;
    for (const auto& f : folders)
      if (auto n = folder_number(f);
          n && std::any_of(plan.begin(), plan.end(), [&](const auto& v) { return matches(*n, v.n); }))
        numbers.push_back(*n);
    std::sort(numbers.begin(), numbers.end());
    out.plan.clear();
    // The folder's number serves as both the volume and its only chapter: folder 3 becomes volume
    // 3 holding chapter 3.
    for (double n : numbers) out.plan.push_back({to_u32(n), {n}});
    out.label = "Source lists whole volumes — packing " + std::to_string(out.plan.size()) + " tomes";
    return out;
  }
  const std::size_t f = folders.size(), p = plan.size();
  std::size_t e = 0, t = 0, n_vol = 0;
  for (const auto& folder : folders) e += entry_count(folder);
  for (const auto& v : plan) t += v.chapters.size();
  for (const auto& ch : chapters) {
    std::string name(trim(ch.name));
    for (auto& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name == "vol" || name.starts_with("vol.") || name.starts_with("vol ") || name.starts_with("volume")) ++n_vol;
  }
  const std::size_t w = chapters.size();
  const bool big = f > 0 && e / f >= 80;
  // Fewer folders than planned chapters, at least two folders and two volumes, and two or more
  // chapters per volume on average are required. Then either the folders average 80 entries and
  // barely outnumber the volumes, or half the fetched names start like volumes. With 5 volumes and
  // 45 chapters planned, 6 folders of 180 pages pass by size (6 <= 5 + 1), while 7 need the names.
  const bool one_per_entry = f < t && f >= 2 && p >= 2 && t >= 2 * p &&
                             ((big && f <= p + std::max<std::size_t>(p / 5, 1)) || (w >= 2 && 2 * n_vol >= w));
  if (!one_per_entry) return out;
  std::vector<double> numbers;
  for (const auto& folder : folders)
    if (auto n = folder_number(folder)) numbers.push_back(*n);
  std::sort(numbers.begin(), numbers.end());
  // A single numbered folder gives nothing to split, so the original plan stands.
  if (numbers.size() <= 1) return out;
  out.plan.clear();
  for (std::size_t i = 0; i < numbers.size(); ++i)
    out.plan.push_back({static_cast<std::uint32_t>(i + 1), {numbers[i]}});
  out.label = "Source packs one volume per file — splitting into " + std::to_string(out.plan.size()) + " tomes";
  return out;
}

}  // namespace varnel::suwayomi
