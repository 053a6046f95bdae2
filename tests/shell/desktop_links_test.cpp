// The display-free parts of the desktop host: what opened URLs become, the
// opener's schemes, launch at login, and the open-files queue.
#include "shell/hosts/desktop/desktop_links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "shell/app.h"
#include "shell/dispatcher.h"
#include "shell/hosts/desktop/autostart.h"
#include "shell/open_files.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// A directory of its own for one test, removed with its contents when the object goes out of
// scope. The process id separates test programs running at once, and the clock value separates
// objects within one process.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("varnel-desktop-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(DesktopLinks, OpenedUrlsSplitIntoFilesAndLinks) {
  struct Case {
    std::string url;
    std::string file;  // expected path, or empty
    std::string link;  // expected deep-link text, or empty
  };
  // A case with both fields empty is a URL that must be dropped. File URLs count only with no host
  // or localhost, and their path is percent-decoded. Schemes match in any case, and a link comes
  // out with its scheme in lower case.
  const Case cases[] = {
      {"file:///home/me/One%20Piece/v01.CBZ", "/home/me/One Piece/v01.CBZ", ""},
      {"file://localhost/tmp/a.cbr", "/tmp/a.cbr", ""},
      {"FILE:///tmp/b.cbz", "/tmp/b.cbz", ""},
      {"file://otherhost/tmp/c.cbz", "", ""},
      // A link of the program's own scheme never becomes a local path.
      {"varnel:///tmp/x.cbz", "", "varnel:///tmp/x.cbz"},
      {"varnel://localhost/tmp/x.cbz", "", "varnel://localhost/tmp/x.cbz"},
      {"varnel://cb?x=1", "", "varnel://cb?x=1"},
      {"varnel://anilist-auth#access_token=abc", "", "varnel://anilist-auth#access_token=abc"},
      {"VARNEL://anilist-auth#x", "", "varnel://anilist-auth#x"},
      // Only the program's own scheme is a deep link.
      {"https://example.org/a", "", ""},
      {"mailto:me@example.org", "", ""},
      {"varnel-app://localhost/index.html", "", ""},
      {"not a url", "", ""},
  };
  for (const auto& c : cases) {
    auto out = desktop::sort_opened({c.url});
    SCOPED_TRACE(c.url);
    if (c.file.empty()) {
      EXPECT_TRUE(out.files.empty());
    } else {
      // Must stop the test on failure, since the next line reads the first element.
      ASSERT_EQ(out.files.size(), 1u);
      EXPECT_EQ(out.files[0], fs::path(c.file));
    }
    if (c.link.empty()) {
      EXPECT_TRUE(out.links.empty());
    } else {
      ASSERT_EQ(out.links.size(), 1u);
      EXPECT_EQ(out.links[0], c.link);
    }
  }
  // Order is kept within each kind.
  auto mixed = desktop::sort_opened({"varnel://b", "file:///x.cbz", "varnel://a", "file:///y.cbz"});
  EXPECT_EQ(mixed.links, (std::vector<std::string>{"varnel://b", "varnel://a"}));
  EXPECT_EQ(mixed.files, (std::vector<fs::path>{"/x.cbz", "/y.cbz"}));
}

TEST(DesktopLinks, OriginsAndOpenerSchemes) {
  EXPECT_EQ(desktop::origin_of("varnel-app://localhost/index.html?x#y"), "varnel-app://localhost");
  EXPECT_EQ(desktop::origin_of("HTTP://Example.ORG:8080/a"), "http://example.org:8080");
  EXPECT_EQ(desktop::origin_of("file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(desktop::origin_of("about:blank"), std::nullopt);

  for (const char* ok : {"http://a.b/", "HTTPS://a.b/x", "mailto:me@example.org", "tel:+123"})
    EXPECT_TRUE(desktop::opener_allows(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "varnel://x", "ftp://a.b/", "", "smb://h/s"})
    EXPECT_FALSE(desktop::opener_allows(no)) << no;
}

TEST(Autostart, EnableWritesEntryAndDisableRemovesIt) {
  TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.path.c_str(), 1);
  // The config home was pointed at the temporary directory just before, so the test does not touch
  // the user's own autostart entries.
  auto entry = autostart::entry_path();
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, tmp.path / "autostart" / "com.varnel.desktop.desktop");
  EXPECT_FALSE(autostart::is_enabled());
  EXPECT_TRUE(autostart::disable().ok());  // nothing to remove is fine

  ASSERT_TRUE(autostart::enable("/opt/My Apps/var$nel").ok());
  EXPECT_TRUE(autostart::is_enabled());
  std::ifstream in(*entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The space is why the path stands in quotes. The dollar sign is escaped twice: Exec quoting
  // puts one backslash before it, and the string rule of desktop entries doubles that backslash,
  // so the file holds two.
  EXPECT_NE(text.find("Exec=\"/opt/My Apps/var\\\\$nel\"\n"), std::string::npos) << text;
  // Nothing but the entry is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry->parent_path()), {}), 1);

  ASSERT_TRUE(autostart::disable().ok());
  EXPECT_FALSE(autostart::is_enabled());
  ::unsetenv("XDG_CONFIG_HOME");
}

// Runs before the queue tests, which leave an 8 s foreground window open.
TEST(Foreground, DeadlineOnlyRisesAndGuardHoldsBackgroundWork) {
  using namespace std::chrono;
  auto now = open_files::now_ms();
  open_files::raise_foreground_until(now + 200);
  open_files::raise_foreground_until(now + 50);  // never lowers
  EXPECT_EQ(open_files::foreground_until(), now + 200);
  auto t0 = steady_clock::now();
  open_files::yield_to_foreground();
  // The window is 200 ms, but it began when `now` was read; the 50 ms less allow for the time
  // spent since.
  EXPECT_GE(steady_clock::now() - t0, milliseconds(150));

  // Closed window: returns at once.
  t0 = steady_clock::now();
  open_files::yield_to_foreground();
  EXPECT_LT(steady_clock::now() - t0, milliseconds(100));

  // A running resolution holds work back, and so do the 3 s after it.
  std::atomic<bool> released{false};
  // Declared outside the block because the thread must outlive the guard. Joining inside would
  // wait forever, as the guard still held there is what keeps the thread waiting.
  std::thread waiter;
  {
    open_files::ForegroundGuard guard;
    waiter = std::thread([&] {
      open_files::yield_to_foreground();
      released = true;
    });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(released);
  }
  // The guard's end moves the deadline 3 s ahead; 100 ms are left for the time between that and
  // this check. The join below therefore takes about 3 s.
  EXPECT_GE(open_files::foreground_until(), open_files::now_ms() + 2900);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(released);
  waiter.join();
  EXPECT_TRUE(released);
}

// Runs the queue against the process-wide app. State and command are registered once for the
// suite, while the event subscription and the reveal hook are set for each test to count calls.
class OpenFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app().states().manage<PendingOpenFiles>();
    open_files::register_commands();
  }
  void SetUp() override {
    sub_ = events::subscribe([this](const std::string& name, const nlohmann::ordered_json&) {
      if (name == "open-files") ++events_;
    });
    app().host().reveal_main = [this] { ++reveals_; };
  }
  void TearDown() override {
    // The subscription and the hook capture `this`, and the fixture object goes away after each
    // test, so both must be removed here.
    events::unsubscribe(sub_);
    app().host().reveal_main = nullptr;
    // The queue outlives the test; emptying it keeps files from turning up in the next one.
    take();
  }
  // Fetches the queue through the dispatcher, as the interface would, and thereby empties it. The
  // answer comes by callback; the future waits for it, which also keeps the promise on the stack
  // alive until then.
  std::vector<std::string> take() {
    std::promise<Result<json>> p;
    EXPECT_TRUE(dispatcher::handle("take_open_files", nullptr, [&](Result<json> r) { p.set_value(std::move(r)); }));
    auto r = p.get_future().get();
    EXPECT_TRUE(r.ok());
    return r.value().get<std::vector<std::string>>();
  }
  int sub_ = -1;
  int events_ = 0;
  int reveals_ = 0;
};

TEST_F(OpenFilesTest, QueuesOnlyExistingComicArchives) {
  TempDir tmp;
  auto touch = [&](const char* name) {
    // One byte is enough: these files are no real archives, yet the .cbz and .cbr ones are
    // accepted, in either case.
    std::ofstream(tmp.path / name) << "x";
    return tmp.path / name;
  };
  auto upper = touch("Vol 01.CBZ");
  auto rar = touch("b.cbr");
  auto pdf = touch("c.pdf");
  fs::create_directory(tmp.path / "folder.cbz");

  // Nothing to keep: no event, no reveal, no foreground window.
  auto before = open_files::foreground_until();
  // Three reasons to refuse: a wrong extension, a directory named like an archive, and a path that
  // does not exist.
  EXPECT_EQ(open_files::queue(app(), {pdf, tmp.path / "folder.cbz", tmp.path / "missing.cbz"}), 0u);
  EXPECT_EQ(events_, 0);
  EXPECT_EQ(reveals_, 0);
  EXPECT_EQ(open_files::foreground_until(), before);
  EXPECT_TRUE(take().empty());

  // Two deliveries: two events, the queue keeps both in order, once.
  auto start = open_files::now_ms();
  // The result counts the files kept, not those passed in: the pdf is dropped from this delivery.
  EXPECT_EQ(open_files::queue(app(), {upper, pdf}), 1u);
  EXPECT_EQ(open_files::queue(app(), {rar}), 1u);
  EXPECT_EQ(events_, 2);
  EXPECT_EQ(reveals_, 2);
  EXPECT_GE(open_files::foreground_until(), start + 8000);
  EXPECT_EQ(take(), (std::vector<std::string>{upper.string(), rar.string()}));
  EXPECT_TRUE(take().empty());
}

TEST_F(OpenFilesTest, InvalidBytesInNamesAreReplaced) {
  TempDir tmp;
  // Neither byte can occur in UTF-8, which JSON text requires. Each is replaced on its own by
  // U+FFFD, the bytes EF BF BD, so two bad bytes give two replacements.
  auto odd = tmp.path / "ab\xff\xfe.cbz";
  std::ofstream(odd) << "x";
  ASSERT_EQ(open_files::queue(app(), {odd}), 1u);
  EXPECT_EQ(take(), (std::vector<std::string>{(tmp.path / "ab\xEF\xBF\xBD\xEF\xBF\xBD.cbz").string()}));
}

}  // namespace
}  // namespace varnel
