/*
 * Finds audio files under the given folders and describes each as a Track, with tags read through
 * TagLib and addresses in the music scheme. scan first collects the paths and then lets several
 * threads call read_track, each result going into a slot of its own. A track records only that art
 * exists; the image itself comes from embedded_picture or folder_art, which read_track's check
 * shares its helpers with. The stored root list is separate, mutex-guarded state: scan works on
 * the roots passed to it.
 */
#include "media/music.h"

#include <sys/stat.h>
#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "base/mutex.h"
#include "base/utf8.h"
#include "library/reader/b64url.h"
#include "shell/commands.h"

namespace varnel::music {
namespace fs = std::filesystem;

namespace {

base::Mutex g_roots_mu;
std::vector<std::string> g_roots GUARDED_BY(g_roots_mu);

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters stay
// intact.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// For display: a name that isn't valid UTF-8 is altered here, so the result may not open the file.
// src_url takes the raw bytes instead.
std::string text_of(const fs::path& p) { return base::lossy_utf8(p.native()); }

std::string tag_text(const TagLib::String& s) { return std::string(base::trim_white_space(s.to8Bit(true))); }

// The tag of the format's own kind when present, else the first one the
// file holds.
TagLib::Tag* chosen_tag(TagLib::File* f) {
  // The has… calls ask what the file really holds, so a missing kind falls through to the next.
  // The returned tag belongs to the file and dies with it; nullptr means untagged.
  if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
    if (m->hasID3v2Tag()) return m->ID3v2Tag();
    if (m->hasAPETag()) return m->APETag();
    if (m->hasID3v1Tag()) return m->ID3v1Tag();
    return nullptr;
  }
  if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
    if (fl->hasXiphComment()) return fl->xiphComment();
    if (fl->hasID3v2Tag()) return fl->ID3v2Tag();
    if (fl->hasID3v1Tag()) return fl->ID3v1Tag();
    return nullptr;
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) return mp4->hasMP4Tag() ? mp4->tag() : nullptr;
  if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
    if (w->hasID3v2Tag()) return w->ID3v2Tag();
    if (w->hasInfoTag()) return w->InfoTag();
    return nullptr;
  }
  if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f)) return a->hasID3v2Tag() ? a->tag() : nullptr;
  return f->tag();
}

std::optional<Picture> first_picture(TagLib::File* f, TagLib::Tag* tag) {
  // FLAC keeps pictures in blocks outside the tag. Those come first and the ones inside the
  // comment second, and only when the Xiph comment is the chosen tag; with an ID3v2 tag the next
  // branch decides. The tag must not be null.
  if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f); fl && tag == fl->xiphComment()) {
    auto list = fl->pictureList();
    if (!list.isEmpty()) {
      auto* p = list.front();
      // Copies the bytes, because the picture has to outlive the TagLib file.
      return Picture{std::string(p->data().data(), p->data().size()), p->mimeType().to8Bit(true)};
    }
    auto xiph = fl->xiphComment()->pictureList();
    if (!xiph.isEmpty()) {
      auto* p = xiph.front();
      return Picture{std::string(p->data().data(), p->data().size()), p->mimeType().to8Bit(true)};
    }
    return std::nullopt;
  }
  if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(tag)) {
    const auto& frames = id3->frameListMap()["APIC"];
    // Takes the first picture frame whatever its type, so it need not be the front cover.
    for (auto* fr : frames)
      if (auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(fr)) {
        auto bytes = pic->picture();
        return Picture{std::string(bytes.data(), bytes.size()), pic->mimeType().to8Bit(true)};
      }
    return std::nullopt;
  }
  if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(tag)) {
    if (!mp4->contains("covr")) return std::nullopt;
    auto covers = mp4->item("covr").toCoverArtList();
    if (covers.isEmpty()) return std::nullopt;
    const auto& c = covers.front();
    std::string mime;
    switch (c.format()) {
      case TagLib::MP4::CoverArt::PNG:
        mime = "image/png";
        break;
      case TagLib::MP4::CoverArt::BMP:
        mime = "image/bmp";
        break;
      case TagLib::MP4::CoverArt::GIF:
        mime = "image/gif";
        break;
      case TagLib::MP4::CoverArt::JPEG:
        mime = "image/jpeg";
        break;
      // An unlisted format still returns the image, with an empty MIME type.
      default:
        break;
    }
    return Picture{std::string(c.data().data(), c.data().size()), mime};
  }
  if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(tag)) {
    auto list = xiph->pictureList();
    if (list.isEmpty()) return std::nullopt;
    auto* p = list.front();
    return Picture{std::string(p->data().data(), p->data().size()), p->mimeType().to8Bit(true)};
  }
  // Tags of other kinds, such as ID3v1 or APE, count as having no picture.
  return std::nullopt;
}

// The file's property map follows the same tag choice as chosen_tag.
std::uint32_t disc_number(const TagLib::PropertyMap& props) {
  auto it = props.find("DISCNUMBER");
  if (it == props.end() || it->second.isEmpty()) return 0;
  std::string v = it->second.front().to8Bit(true);
  std::uint64_t n = 0;
  std::size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  std::size_t start = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9' && n <= 0xFFFFFFFFull) n = n * 10 + (v[i++] - '0');
  if (i == start || n > 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(n);
}

std::string album_artist(const TagLib::PropertyMap& props) {
  // Two spellings of the key are in use; the first one present wins, even if its text trims to
  // nothing.
  for (const char* key : {"ALBUMARTIST", "ALBUM ARTIST"}) {
    auto it = props.find(key);
    if (it != props.end() && !it->second.isEmpty()) return tag_text(it->second.front());
  }
  return {};
}

}  // namespace

nlohmann::ordered_json to_json(const Track& t) {
  nlohmann::ordered_json j;
  j["path"] = t.path;
  j["src"] = t.src;
  j["art"] = t.art;
  j["title"] = t.title;
  j["artist"] = t.artist;
  j["album"] = t.album;
  j["album_artist"] = t.album_artist;
  j["track"] = t.track;
  j["disc"] = t.disc;
  j["duration"] = t.duration;
  j["mtime"] = t.mtime;
  return j;
}

void set_roots(std::vector<std::string> roots) {
  base::MutexLock lock(g_roots_mu);
  g_roots = std::move(roots);
}

std::vector<std::string> roots() {
  // Returns a copy made under the lock, so callers can loop over it while set_roots replaces the
  // list.
  base::MutexLock lock(g_roots_mu);
  return g_roots;
}

bool is_audio(const fs::path& p) {
  const std::string name = p.filename().native();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".mp3" is refused while "a.b.FLAC"
  // passes as "flac".
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view ext(name);
  ext.remove_prefix(dot + 1);
  if (!base::is_valid_utf8(ext)) return false;
  static constexpr std::array<std::string_view, 11> kExts = {"mp3", "m4a",  "aac",  "wav",  "ogg", "oga",
                                                             "aif", "aiff", "flac", "opus", "alac"};
  std::string low = lower_ascii(std::string(ext));
  return std::find(kExts.begin(), kExts.end(), low) != kExts.end();
}

void walk(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that can't be opened is skipped silently, and the rest of the scan goes on.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (text_of(p.filename()).starts_with(".")) continue;
    std::error_code tec;
    // Looks at the entry itself, not at a link's target. Links are neither entered nor listed, so
    // a link to a parent folder can't make the recursion endless.
    auto st = it->symlink_status(tec);
    if (tec) continue;
    if (fs::is_directory(st))
      walk(p, out);
    else if (fs::is_regular_file(st) && is_audio(p))
      out.push_back(p);
  }
}

// Base64url keeps "&", "%" and non-UTF-8 bytes of the path out of the query, so read_track can
// append "&art=1" without ambiguity.
std::string src_url(const std::string& path_bytes) {
  return "music://localhost/?p=" + library::b64url_encode(path_bytes);
}

Track read_track(const fs::path& p) {
  Track t;
  t.path = text_of(p);
  // The file name without its extension stands in until a non-empty title tag replaces it.
  if (p.has_filename()) t.title = text_of(p.stem());
  struct stat st {};
  // A time before 1970 is negative and would turn into a huge unsigned value, so the default
  // stays.
  if (::stat(p.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) t.mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  t.src = src_url(p.native());
  bool has_picture = false;
  {
    TagLib::FileRef ref(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!ref.isNull()) {
      // Milliseconds to seconds: 215500 becomes 215.5.
      if (auto* props = ref.audioProperties()) t.duration = props->lengthInMilliseconds() / 1000.0;
      if (TagLib::Tag* tag = chosen_tag(ref.file())) {
        std::string title = tag_text(tag->title());
        if (!title.empty()) t.title = std::move(title);
        t.artist = tag_text(tag->artist());
        t.album = tag_text(tag->album());
        auto props = ref.file()->properties();
        t.album_artist = album_artist(props);
        t.track = tag->track();
        t.disc = disc_number(props);
        has_picture = first_picture(ref.file(), tag).has_value();
      }
    }
  }
  // The folder is listed only when the file has no picture of its own. The address is the same in
  // both cases and doesn't tell which source matched.
  if (has_picture || folder_art(p.parent_path())) t.art = t.src + "&art=1";
  return t;
}

std::optional<fs::path> folder_art(const fs::path& dir) {
  static constexpr std::array<std::string_view, 8> kNames = {"cover.jpg", "cover.png", "folder.jpg", "folder.png",
                                                             "front.jpg", "front.png", "album.jpg",  "album.png"};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, fs::path>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.emplace_back(lower_ascii(text_of(it->path().filename())), it->path());
  }
  // The name list is the outer loop, so its order decides, not the order on disk: with
  // "Folder.jpg" and "COVER.PNG" present, the cover wins.
  for (auto name : kNames)
    for (const auto& [low, path] : entries)
      if (low == name) return path;
  return std::nullopt;
}

std::optional<Picture> embedded_picture(const fs::path& p) {
  // false skips the audio properties, which a picture lookup doesn't need.
  TagLib::FileRef ref(p.c_str(), false);
  if (ref.isNull()) return std::nullopt;
  TagLib::Tag* tag = chosen_tag(ref.file());
  if (!tag) return std::nullopt;
  return first_picture(ref.file(), tag);
}

std::vector<Track> scan(const std::vector<std::string>& roots) {
  std::vector<fs::path> files;
  for (const auto& r : roots) walk(fs::path(r), files);
  // Sized up front so that no thread moves the vector while others write. Each fills its own slot
  // without a lock, and the tracks keep the order of the walk.
  std::vector<Track> out(files.size());
  // No more threads than files, but at least one: 3 files with 8 allowed give 3, and an empty scan
  // gives 1, which finds nothing to do.
  unsigned n = std::max(1u, std::min<unsigned>(parallel_threads(), static_cast<unsigned>(files.size())));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to exactly one worker, so a slow file holds up just the thread
    // reading it.
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) out[i] = read_track(files[i]);
  };
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread works too: n = 3 starts two threads.
  for (unsigned k = 1; k < n; ++k) threads.emplace_back(work);
  work();
  // The workers use this function's locals by reference, so they must all end before it returns.
  for (auto& th : threads) th.join();
  return out;
}

}  // namespace varnel::music
