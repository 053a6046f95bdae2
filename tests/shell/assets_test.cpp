// The embedded table: every value is one raw brotli stream of the built
// file (checked with the brotli tool), pages carry their hash sources, and
// lookups fall back to the entry page.
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/library/fixture.h"

namespace varnel::assets {
namespace {

// The shell's command -v exits with 0 only when the name resolves, so a zero status means the tool
// can be run. The name goes into the command unquoted, so pass a plain word.
bool have_tool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects standard output until fread returns 0. The exit status is dropped, so a command that
// fails shows up only as empty or short text, as does a popen that returns null.
std::string sh_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the comparisons below. A file that cannot be opened yields
// an empty string, not an error.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Assets, EveryValueIsTheBuiltFileAsOneBrotliStream) {
  if (!have_tool("brotli")) GTEST_SKIP() << "brotli is not installed";
  varnel::testing::TempDir dir;
  // With an empty table the loop below would pass without checking anything.
  ASSERT_GT(count(), 0u);
  for (std::size_t i = 0; i < count(); ++i) {
    const Asset& a = at(i);
    SCOPED_TRACE(std::string(a.path));
    // The leading slash has to go: joining a path with an absolute one such as /index.html would
    // discard the VARNEL_UI_DIST part.
    std::string built = read_text(fs::path(VARNEL_UI_DIST) / std::string(a.path.substr(1)));
    auto br = dir.file("value.br", std::string(a.br));
    // Each pass decodes into the same output file, hence -f to overwrite it. A nonzero status ends
    // the test here, before a file left by the previous entry could be compared.
    ASSERT_EQ(std::system(("brotli -d -f -o '" + (dir / "value").string() + "' '" + br.string() + "'").c_str()), 0);
    EXPECT_EQ(read_text(dir / "value"), built);
    EXPECT_EQ(inflate(a), built);
    EXPECT_EQ(a.size, built.size());
  }
}

TEST(Assets, LookupTriesTheKeyThenHtmlThenIndexThenTheEntryPage) {
  // Only the paths matter here, so the other fields stay empty. Both /docs.html and
  // /docs/index.html are present so that the order of the fallbacks shows.
  const Asset table[] = {
      {"/index.html", "text/html", "", 0, ""},          {"/privacy.html", "text/html", "", 0, ""},
      {"/docs/index.html", "text/html", "", 0, ""},     {"/docs.html", "text/html", "", 0, ""},
      {"/assets/app.js", "text/javascript", "", 0, ""},
  };
  struct Case {
    const char* path;
    const char* found;
  };
  // For /docs there is no exact key, and /docs.html wins over /docs/index.html; the trailing slash
  // in /docs/ selects the index page instead. A missing script also ends at the entry page.
  for (const auto& c : std::initializer_list<Case>{{"", "/index.html"},
                                                   {"/", "/index.html"},
                                                   {"/index.html", "/index.html"},
                                                   {"/settings", "/index.html"},
                                                   {"/assets/missing.js", "/index.html"},
                                                   {"/privacy", "/privacy.html"},
                                                   {"/docs", "/docs.html"},
                                                   {"/docs/", "/docs/index.html"},
                                                   {"/assets/app.js", "/assets/app.js"}}) {
    const Asset* a = find_in(table, c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->path, c.found) << c.path;
  }
  // Skipping the first of the five rows removes /index.html, so the last fallback has nothing to
  // return.
  EXPECT_EQ(find_in(std::span<const Asset>(table + 1, 4), "/nothing"), nullptr);
  // The program's own table: the entry page for the interface's routes.
  for (const char* p : {"/", "/index.html", "/settings"}) EXPECT_EQ(find(p)->path, "/index.html") << p;
}

TEST(Assets, PagesCarryEveryScriptsHashSource) {
  std::size_t scripts = 0;
  for (std::size_t i = 0; i < count(); ++i) scripts += at(i).path.ends_with(".js");
  auto hashes = hash_sources(*find("/index.html"));
  EXPECT_EQ(hashes.size(), scripts);
  for (const auto& h : hashes) {
    EXPECT_TRUE(h.starts_with("sha256-")) << h;
    // The prefix sha256- has 7 characters, and a 32-byte digest takes 44 in base64, padding
    // included.
    EXPECT_EQ(h.size(), 7u + 44u) << h;
  }
}

}  // namespace
}  // namespace varnel::assets

namespace varnel::assets {
namespace {

// The build tool hashes a page's inline scripts and refuses script that no
// hash can admit.
TEST(EmbedAssets, HashesInlineScriptsAndRefusesHandlers) {
  varnel::testing::TempDir dir;
  dir.file("site/page.html", "<html><script>var a = 1;</script><script src=\"/x.js\"></script></html>");
  dir.file("site/x.js", "console.log(1)");
  // Returns the raw status from std::system, where 0 means the tool succeeded.
  auto run = [&](const std::string& site) {
    std::string cmd = std::string(EMBED_ASSETS) + " '" + (dir / site).string() + "' '" + (dir / "blob").string() +
                      "' '" + (dir / "table.cpp").string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(run("site"), 0);
  std::string table = read_text(dir / "table.cpp");
  // echo -n 'var a = 1;' | openssl dgst -sha256 -binary | base64
  const std::string page_hash =
      sh_output("printf '%s' 'var a = 1;' | openssl dgst -sha256 -binary | openssl base64 -A");
  const std::string script_hash =
      sh_output("printf '%s' 'console.log(1)' | openssl dgst -sha256 -binary | openssl base64 -A");
  // The quotes and closing brace in the pattern make this hash the whole last field of a row, so
  // the script with a src adds nothing to it.
  EXPECT_NE(table.find("\"sha256-" + page_hash + "\"}"), std::string::npos) << table;
  EXPECT_NE(table.find("kScriptHashes = \"sha256-" + script_hash + "\""), std::string::npos) << table;

  for (const char* bad : {"<button onclick=\"go()\">x</button>", "<a href=\"javascript:go()\">x</a>"}) {
    dir.file("bad/index.html", bad);
    EXPECT_NE(run("bad"), 0) << bad;
  }
}

}  // namespace
}  // namespace varnel::assets
