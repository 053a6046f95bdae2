// The music library scan on tagged files made at test time, and the
// `music` scheme's answers through `varnel --fetch` and the loopback host.
#include "media/music.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "library/reader/b64url.h"
#include "tests/served_cli.h"

// Two kinds of test share these helpers. The scan tests call the music library directly and
// compare what it returns with a table of expected tracks. The scheme tests build a folder under
// the temp directory, turn its paths into music URLs and pass them to a helper that spawns the
// real program, with status and headers read from its captured stdout and the body from a file.
// Two of them also talk to a served instance over loopback HTTP, where the roots must be set by a
// call before the first request. Every program run is a new process, so each one is told its roots
// again.
extern char** environ;

namespace varnel {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, so
// a missing file and an empty one look the same to callers.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The file has to exist before resize_file can grow it, hence the empty stream first. The added
// length reads as zeros and takes next to no disk space where the file system supports holes.
void sparse_file(const fs::path& p, std::uintmax_t size) {
  std::ofstream(p, std::ios::binary).close();
  fs::resize_file(p, size);
}

// The process id keeps test processes running side by side apart. Within one process the same name
// gives the same folder, emptied again, so a second call wipes what the first caller still had
// there.
fs::path temp_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("varnel-music-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The fixture folder of music_fixture.py, made once per process.
const fs::path& fixture() {
  // The static's initialiser runs on the first call and later calls reuse the folder. EXPECT is
  // used because ASSERT returns void, which a lambda returning a path does not allow; after a
  // failed script the tests go on and fail on their own checks.
  static fs::path dir = [] {
    fs::path d = temp_dir("fixture");
    // VARNEL_SOURCE_DIR is joined to its neighbours as a string literal, so the build must define
    // it with quotes. The single quotes keep spaces in either path from splitting the shell's
    // arguments.
    std::string cmd = "/usr/bin/python3 '" VARNEL_SOURCE_DIR "/tests/media/music_fixture.py' '" + d.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "needs sox, lame, flac, opus-tools, ffmpeg and python3-mutagen";
    return d;
  }();
  return dir;
}

// Gives a length measured independently of the code under test. The csv=p=0 format leaves out the
// section name, so the output is a bare number that atof can read.
double ffprobe_duration(const fs::path& p) {
  std::string cmd = "ffprobe -v quiet -show_entries format=duration -of csv=p=0 '" + p.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[64] = {};
  // With no output the text is made empty, and atof then returns 0.
  if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
  pclose(f);
  return std::atof(buf);
}

TEST(MusicScan, ReadsTagsPicturesAndLengthsAndSkipsHiddenAndLinks) {
  const fs::path& root = fixture();
  // The second root lies inside the first, so files under Album are reached twice. The counts at
  // the end expect 2 for them and 1 for the rest, which pins down that scan does not merge
  // overlapping roots.
  auto tracks = music::scan({root.string(), (root / "Album").string()});

  struct Want {
    std::string rel, title, artist, album, album_artist;
    unsigned track, disc;
    bool art;
    bool audio;  // a real recording whose length ffprobe knows
  };
  // The titles 02, plain and x equal the file names without their extension. The x.mp3 row has no
  // picture and no known length, yet the file must still be listed.
  const std::vector<Want> want = {
      {"Album/01 first.mp3", "First Song", "The Band", "Tones", "Various", 1, 2, true, true},
      {"Album/Disc2/02.flac", "02", "Flac Artist", "Tones", "", 2, 0, true, true},
      {"Album/03.m4a", "Third", "", "", "Album Artist", 3, 1, true, true},
      {"Loose/a.Opus", "Opus Tone", "", "", "", 0, 0, true, true},  // beside Cover.JPG
      {"Loose/plain.wav", "plain", "", "", "", 0, 0, true, true},
      {"x.mp3", "x", "", "", "", 0, 0, false, false},
  };
  std::map<std::string, int> seen;
  for (const auto& t : tracks) {
    std::string rel = fs::relative(t.path, root).generic_string();
    ++seen[rel];
    // A path missing from the table stops the test here, since the checks below dereference the
    // row that was found.
    auto w = std::find_if(want.begin(), want.end(), [&](const Want& x) { return x.rel == rel; });
    ASSERT_NE(w, want.end()) << "listed " << rel;
    SCOPED_TRACE(rel);
    EXPECT_EQ(t.title, w->title);
    EXPECT_EQ(t.artist, w->artist);
    EXPECT_EQ(t.album, w->album);
    EXPECT_EQ(t.album_artist, w->album_artist);
    EXPECT_EQ(t.track, w->track);
    EXPECT_EQ(t.disc, w->disc);
    EXPECT_EQ(!t.art.empty(), w->art);
    // Real recordings may differ from ffprobe by a tenth of a second; the other file must report
    // exactly 0.
    if (w->audio)
      EXPECT_NEAR(t.duration, ffprobe_duration(t.path), 0.1);
    else
      EXPECT_EQ(t.duration, 0);
    EXPECT_GT(t.mtime, 0u);
    // The prefix is cut off by length alone, and the next check puts it back in front: a URL with
    // a different prefix of equal length would fail there.
    std::string b64 = t.src.substr(std::string("music://localhost/?p=").size());
    EXPECT_EQ(t.src, "music://localhost/?p=" + b64);
    // The encoded path uses the URL alphabet without padding, so it can stand in a query without
    // further escaping.
    EXPECT_EQ(b64.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(library::b64url_decode(b64), t.path);
    if (w->art) EXPECT_EQ(t.art, t.src + "&art=1");
  }
  // The album lies under both roots; nothing hidden, linked or foreign.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"Album/01 first.mp3", 2},
                                              {"Album/03.m4a", 2},
                                              {"Album/Disc2/02.flac", 2},
                                              {"Loose/a.Opus", 1},
                                              {"Loose/plain.wav", 1},
                                              {"x.mp3", 1}}));
  // No roots, or a root that does not exist, gives an empty list and not an error.
  EXPECT_TRUE(music::scan({}).empty());
  EXPECT_TRUE(music::scan({(root / "missing").string()}).empty());
}

TEST(MusicScan, ExtensionsAndFolderPictureNames) {
  // Case does not matter, and only the name is judged: .x.flac counts as audio here, although the
  // scan leaves hidden files out.
  for (const char* yes : {"Song.MP3", "a.Opus", "b.ALAC", "c.aiff", "d.oga", "e.m4a", ".x.flac"})
    EXPECT_TRUE(music::is_audio(yes)) << yes;
  // The last extension decides, so f.mp3.txt is refused. A bare .mp3 is a name without an
  // extension.
  for (const char* no : {"c.mp4", "d.m4b", "e.wma", ".mp3", "mp3", "f.mp3.txt"})
    EXPECT_FALSE(music::is_audio(no)) << no;

  fs::path d = temp_dir("art");
  // Neither of these two names counts as a folder picture, so the result is still empty with both
  // on disk.
  std::ofstream(d / "cover.jpeg") << "x";
  std::ofstream(d / "cover.webp") << "x";
  EXPECT_FALSE(music::folder_art(d));
  // The match ignores case but the result keeps the spelling on disk. Folder.JPG is added later
  // and still wins, so the order of names decides and not the order of creation.
  std::ofstream(d / "FRONT.png") << "x";
  EXPECT_EQ(music::folder_art(d), d / "FRONT.png");
  std::ofstream(d / "Folder.JPG") << "x";
  EXPECT_EQ(music::folder_art(d), d / "Folder.JPG");  // folder.jpg comes before front.png
  fs::remove_all(d);
}

// One `varnel --fetch` run: status, headers, body, and the child's peak
// resident size.
struct Fetched {
  // Stays 0 when the child could not be started or printed no number on its first line, so it
  // never equals an expected HTTP status.
  int status = 0;
  // Names keep the case the program printed, and a repeated header keeps its last value.
  std::map<std::string, std::string> headers;
  std::string body;
  // Linux reports ru_maxrss in kilobytes.
  long max_rss_kb = 0;
};

// Runs one request to its end. An empty range sends no Range header, and a timeout of 0 waits
// without limit. For large answers, pass an output such as /dev/null and keep_body false, so that
// the body is never read into this process. Calls must not overlap, because each one empties and
// reuses the same work folder.
Fetched fetch(const std::string& url, const std::vector<std::string>& roots, const std::string& range = "",
              const fs::path& out = "", bool keep_body = true, int timeout_s = 0) {
  fs::path work = temp_dir("fetch");
  fs::path body = out.empty() ? work / "body" : out;
  nlohmann::json args = {{"roots", roots}};
  std::vector<std::string> argv = {VARNEL_EXE, "--fetch",         url,        "-o", body.string(),
                                   "--call",   "music_set_roots", args.dump()};
  if (!range.empty()) {
    argv.push_back("-H");
    argv.push_back("Range: " + range);
  }
  // posix_spawn takes a null-terminated array of writable pointers. These point into the strings
  // of argv, so argv must not change from here until the spawn.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout goes to a file and not a pipe, so nobody has to read it while the child
  // runs.
  posix_spawn_file_actions_addopen(&fa, 1, (work / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Fetched f;
  if (posix_spawn(&pid, VARNEL_EXE, &fa, nullptr, cargv.data(), environ) != 0) return f;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  rusage ru{};
  // With a time limit, a child still running then is ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // With WNOHANG, wait4 returns 0 while the child runs and its pid once it has ended, which also
  // fills in the usage. After the kill the loop goes on polling until the child is reaped.
  while (timeout_s > 0 && wait4(pid, &st, WNOHANG, &ru) == 0) {
    if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Only the unlimited case waits here; with a limit, the loop above has already reaped the child.
  if (timeout_s == 0) wait4(pid, &st, 0, &ru);
  f.max_rss_kb = ru.ru_maxrss;
  std::istringstream lines(slurp(work / "stdout"));
  std::string line;
  if (std::getline(lines, line)) f.status = std::atoi(line.c_str());
  // Each line is split at its first colon and space, so values may hold more colons. Lines without
  // that pair are skipped.
  while (std::getline(lines, line))
    if (auto c = line.find(": "); c != std::string::npos) f.headers[line.substr(0, c)] = line.substr(c + 2);
  // The work folder starts out empty, so a body the program never wrote reads as empty.
  if (keep_body) f.body = slurp(body);
  fs::remove_all(work);
  return f;
}

std::string url_of(const fs::path& p, bool art = false) { return music::src_url(p.string()) + (art ? "&art=1" : ""); }

TEST(MusicScheme, AnswersRangesPicturesAndRefusals) {
  fs::path m = temp_dir("root");
  std::string bytes(1000, '\0');
  // Neighbouring bytes differ, so a slice that starts one byte off is noticed: byte 99 is 693 mod
  // 256 = 181 and byte 100 is 700 mod 256 = 188.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(m / "a.mp3", std::ios::binary) << bytes;
  // Longer than the 2 MiB (2,097,152 bytes) that a ranged answer carries at most, so an open range
  // on it must come back shortened.
  sparse_file(m / "big.flac", 10'000'000);
  std::ofstream(m / "empty.mp3");
  std::ofstream(m / "notes.txt") << "x";
  // A sibling of the root, which the cases try to reach through `..` and through a symbolic link.
  fs::path outside = temp_dir("outside");
  std::ofstream(outside / "secret.mp3") << "secret";
  fs::create_symlink(outside / "secret.mp3", m / "x.mp3");
  // The trailing slash is deliberate: the root must match with it. One case adds a 2 to the root's
  // name, which shares the root's text as a prefix but is a different folder and gets 403.
  const std::vector<std::string> roots = {m.string() + "/"};
  const std::string a = url_of(m / "a.mp3");

  struct Case {
    std::string url, range;
    int status;
    std::string content_range;  // "" = none expected
    std::size_t from = 0, size = 0;
  };
  // A suffix range counts from the end: -300 of 1000 bytes starts at 700, and -5000 is held at 0.
  // An end past the file is held at 999, and of two ranges only the first is answered. Blanks and
  // a plus sign are tolerated, so ` +5 - 9` gives the five bytes 5 to 9. Ranges that cannot be
  // parsed get 416 and not the whole file. When p is given twice, the last one counts.
  const std::vector<Case> cases = {
      {a, "bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {a, "bytes=100- ", 206, "bytes 100-999/1000", 100, 900},
      {a, "bytes=-300", 206, "bytes 700-999/1000", 700, 300},
      {a, "bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {a, "bytes=-0", 416, "bytes */1000"},
      {a, "bytes=100-999999", 206, "bytes 100-999/1000", 100, 900},
      {a, "bytes=1000-", 416, "bytes */1000"},
      {a, "bytes=500-100", 416, "bytes */1000"},
      {a, "bytes=0-99, 200-299", 206, "bytes 0-99/1000", 0, 100},
      {a, "bytes= +5 - 9", 206, "bytes 5-9/1000", 5, 5},
      {a, "Bytes=0-99", 416, "bytes */1000"},
      {a, "bytes=a-", 416, "bytes */1000"},
      {a, "bytes=5", 416, "bytes */1000"},
      {a, "items=0-9", 416, "bytes */1000"},
      {a, "bytes=0-99999999999999999999", 416, "bytes */1000"},
      {a, "bytes=0-9\xc3\xa9", 200, "", 0, 1000},  // not ASCII: as if absent
      {a, "", 200, "", 0, 1000},
      {url_of(m / "big.flac"), "bytes=0-", 206, "bytes 0-2097151/10000000", 0, 2'097'152},
      {url_of(m / "empty.mp3"), "bytes=0-", 416, "bytes */0"},
      {url_of(m / "empty.mp3"), "", 200, ""},
      {url_of(m / "notes.txt"), "", 403, ""},
      {url_of(m / "gone.mp3"), "", 404, ""},
      {url_of(m / ".." / outside.filename() / "secret.mp3"), "", 403, ""},
      {url_of(m.string() + "2/a.mp3"), "", 403, ""},
      {url_of(m / "x.mp3"), "", 403, ""},  // a link out of the root
      {url_of(m.string() + "//./a.mp3"), "bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"music://localhost/?p=" + library::b64url_encode((m / "a.mp3").string()) + "=", "", 404, ""},
      {"music://localhost/?p=", "", 403, ""},
      {"music://localhost/?p=" + library::b64url_encode("/nowhere/b.mp3") +
           "&p=" + library::b64url_encode((m / "a.mp3").string()),
       "bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " Range: " + c.range);
    Fetched f = fetch(c.url, roots, c.range);
    EXPECT_EQ(f.status, c.status);
    // Refused and missing files must show neither headers nor body, so the checks below do not
    // apply to them.
    if (c.status == 403 || c.status == 404) {
      EXPECT_TRUE(f.headers.empty());
      EXPECT_TRUE(f.body.empty());
      continue;
    }
    // Reading a missing name with [] adds an empty value, so an absent header shows up as a
    // mismatch. Where absence is what is expected, count is used, before any [] on the same name.
    EXPECT_EQ(f.headers["Accept-Ranges"], "bytes");
    if (c.content_range.empty())
      EXPECT_EQ(f.headers.count("Content-Range"), 0u);
    else
      EXPECT_EQ(f.headers["Content-Range"], c.content_range);
    if (c.status == 416) continue;
    EXPECT_EQ(f.headers["Content-Length"], std::to_string(c.size));
    ASSERT_EQ(f.body.size(), c.size);
    // Contents are compared only for the plain URL of a.mp3; the other rows check the length
    // alone.
    if (c.url == a) EXPECT_EQ(f.body, bytes.substr(c.from, c.size));
  }
  // Neither file holds real audio, so the type has to follow from the extension.
  EXPECT_EQ(fetch(a, roots, "bytes=0-0").headers["Content-Type"], "audio/mpeg");
  EXPECT_EQ(fetch(url_of(m / "big.flac"), roots, "bytes=0-0").headers["Content-Type"], "audio/flac");
  // No folders set: everything is refused.
  EXPECT_EQ(fetch(a, {}).status, 403);
  fs::remove_all(m);
  fs::remove_all(outside);
}

TEST(MusicScheme, ServesEmbeddedAndFolderPictures) {
  const fs::path& root = fixture();
  const std::vector<std::string> roots = {root.string()};
  struct Case {
    fs::path file;
    int status;
    std::string type;
  };
  // The first three files answer with PNG and plain.wav with JPEG, while x.mp3 has no picture at
  // all and gets 404.
  for (const auto& c : std::vector<Case>{{root / "Album/01 first.mp3", 200, "image/png"},
                                         {root / "Album/Disc2/02.flac", 200, "image/png"},
                                         {root / "Album/03.m4a", 200, "image/png"},
                                         {root / "Loose/plain.wav", 200, "image/jpeg"},
                                         {root / "x.mp3", 404, ""}}) {
    SCOPED_TRACE(c.file);
    Fetched f = fetch(url_of(c.file, true), roots);
    EXPECT_EQ(f.status, c.status);
    if (c.status != 200) continue;
    EXPECT_EQ(f.headers["Content-Type"], c.type);
    EXPECT_EQ(f.headers["Cache-Control"], "max-age=86400");
    // Unlike the audio answers, a picture is sent without a length.
    EXPECT_EQ(f.headers.count("Content-Length"), 0u);
    // A PNG file begins with the byte 0x89 followed by the letters PNG, hence the offset of 1.
    if (c.type == "image/png") EXPECT_EQ(f.body.substr(1, 3), "PNG");
  }
}

// What a hostile library folder holds: a picture link out of the root, a
// path cut short by NUL, a FIFO and a socket named like audio. Each is
// refused at once, through `--fetch` and through the loopback host.
struct HostileRoot {
  // Both folders belong to the caller, who has to remove them.
  fs::path root, outside;
  std::vector<std::pair<std::string, std::string>> refused;  // what, music URL
};

HostileRoot hostile_root(const std::string& name) {
  HostileRoot h{temp_dir(name), temp_dir(name + "-outside"), {}};
  const fs::path& m = h.root;
  fs::create_directories(m / "Album");
  // The text holds no embedded picture, so a picture request has to turn to the folder, where
  // cover.jpg is the link.
  std::ofstream(m / "Album" / "song.mp3") << "not really audio";
  std::ofstream(h.outside / "secret.jpg") << "secret";
  fs::create_symlink(h.outside / "secret.jpg", m / "Album" / "cover.jpg");
  std::ofstream(m / "notes.txt") << "private notes";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // That is why the requests below run under time limits.
  EXPECT_EQ(::mkfifo((m / "pipe.mp3").c_str(), 0600), 0);
  // A bound socket leaves its name on disk.
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (m / "sock.mp3").string();
  // The copy below leaves out the terminator and relies on the zeroed struct for it, so the path
  // must be shorter than the array.
  EXPECT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size());
  EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  // The NUL is added as a one-character string because a literal would end there. The whole string
  // ends in .mp3, while a C call would stop at the NUL and see notes.txt.
  h.refused = {
      {"picture linked out of the root", url_of(m / "Album" / "song.mp3", true)},
      {"NUL in the path", url_of((m / "notes.txt").string() + std::string(1, '\0') + ".mp3")},
      {"newline in the path", url_of((m / "notes.txt").string() + "\n.mp3")},
      {"FIFO", url_of(m / "pipe.mp3")},
      {"FIFO's picture", url_of(m / "pipe.mp3", true)},
      {"socket", url_of(m / "sock.mp3")},
  };
  return h;
}

TEST(MusicScheme, RefusesPictureLinksControlCharactersAndSpecialFilesAtOnce) {
  HostileRoot h = hostile_root("hostile");
  const std::vector<std::string> roots = {h.root.string()};
  for (const auto& [what, url] : h.refused) {
    SCOPED_TRACE(what);
    auto began = std::chrono::steady_clock::now();
    // A request that blocks would hang here: the child is ended after 20 s.
    Fetched f = fetch(url, roots, "", "", true, 20);
    EXPECT_EQ(f.status, 403);
    EXPECT_TRUE(f.body.empty()) << f.body;
    // The bound is half the child's limit, so a request that hangs until it is killed fails here
    // too.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
  }

  testing::Served served(VARNEL_EXE, h.root);
  // This has to succeed before going on: with no roots set everything is refused, and the 403
  // checks below would pass for the wrong reason.
  ASSERT_TRUE(served.call("music_set_roots", {{"roots", roots}}).contains("ok"));
  for (const auto& [what, url] : h.refused) {
    SCOPED_TRACE(what);
    // Each URL gets a new connection, so a stuck request cannot spoil the next one.
    testing::HttpClient client(served.port());
    timeval wait{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    auto r =
        client.request(boost::beast::http::verb::get, "/music/" + url.substr(std::string("music://localhost/").size()),
                       {{"X-Varnel-Token", served.token()}});
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(r.body.empty()) << r.body;
  }
  fs::remove_all(h.root);
  fs::remove_all(h.outside);
}

// A whole long recording streams from the file: the peak resident size
// stays far below its length.
TEST(MusicScheme, WholeFileAnswerKeepsMemoryFlat) {
  fs::path m = temp_dir("long");
  sparse_file(m / "long.flac", 500'000'000);
  // The body goes to /dev/null and is not read back, so 500 MB land neither on disk nor in this
  // process.
  Fetched f = fetch(url_of(m / "long.flac"), {m.string()}, "", "/dev/null", false);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.headers["Content-Length"], "500000000");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow and quarantine cost a few hundred MB of their own;
  // a whole-file read would still pass 500 MB.
  constexpr long kLimitKb = 400 * 1024;
#else
  // 153,600 kB, under a third of the file's roughly 488,000 kB, so holding the whole file in
  // memory would go over it.
  constexpr long kLimitKb = 150 * 1024;
#endif
  EXPECT_LT(f.max_rss_kb, kLimitKb) << "peak RSS " << f.max_rss_kb << " kB";
  fs::remove_all(m);
}

TEST(MusicScheme, LoopbackRouteStreamsWholeFilesAndRanges) {
  fs::path m = temp_dir("served");
  // 3,145,745 bytes: more than a ranged answer's 2 MiB, and 17 bytes past a round size, so a lost
  // tail would show.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The fixed seed gives the same bytes on every run.
  std::mt19937 rng(7);
  for (auto& ch : bytes) ch = static_cast<char>(rng());
  std::ofstream(m / "song.ogg", std::ios::binary) << bytes;
  testing::Served served(VARNEL_EXE, m);
  ASSERT_TRUE(served.call("music_set_roots", {{"roots", {m.string()}}}).contains("ok"));
  std::string target = "/music/?p=" + library::b64url_encode((m / "song.ogg").string());
  // Twice on one connection: the streamed answer leaves it usable.
  testing::HttpClient client(served.port());
  for (int i = 0; i < 2; ++i) {
    auto whole = client.request(boost::beast::http::verb::get, target, {{"X-Varnel-Token", served.token()}});
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers["content-type"], "audio/ogg");
    // Compared inside EXPECT_TRUE so that a failure prints the size and not 3 MB of binary data.
    EXPECT_TRUE(whole.body == bytes) << whole.body.size();
  }
  auto part = client.request(boost::beast::http::verb::get, target,
                             {{"X-Varnel-Token", served.token()}, {"Range", "bytes=1000-"}});
  EXPECT_EQ(part.status, 206);
  // From 1000 on, 3,144,745 bytes remain, but the answer stops after 2 MiB, at byte 2,098,151. The
  // request without a range above got the whole file.
  EXPECT_EQ(part.body, bytes.substr(1000, 2 * 1024 * 1024));
  fs::remove_all(m);
}

}  // namespace
}  // namespace varnel
