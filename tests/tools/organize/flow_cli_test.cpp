// The flow file commands through the real program (`varnel --invoke`).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/library/fixture.h"
#include "tests/tools/organize/helpers.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::TempDir;

// Paths and JSON arguments pass through a shell, so they are put in single quotes to arrive with
// their spaces, brackets and backslashes intact.
std::string q(const fs::path& p) { return varnel::testing::quoted(p); }

// `status` is the program's exit code, or -1 if it did not exit normally. `out` is what it
// printed, without the newlines at the end.
struct Answer {
  int status;
  std::string out;
};

// The cache and data folders are set inside the test's own temporary folder, so a run neither
// reads nor changes those of the user who runs the tests.
Answer invoke(const TempDir& t, const std::string& name, const json& args) {
  std::string cmd = "env XDG_CACHE_HOME=" + q(t / "cache") + " XDG_DATA_HOME=" + q(t / "data") + " " + VARNEL_EXE +
                    " --invoke " + name + " " + q(args.dump()) + " 2>/dev/null";
  auto r = varnel::testing::run(cmd);
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return {r.status, r.out};
}

// The answer of a command that succeeded with a text.
std::string text_of(const Answer& a) {
  EXPECT_EQ(a.status, 0) << a.out;
  auto j = json::parse(a.out, nullptr, false);
  // Parsing is told not to throw. Output that is not a JSON string comes back between angle
  // brackets, so the caller's comparison fails and shows what was printed.
  return j.is_string() ? j.get<std::string>() : "<" + a.out + ">";
}

// A file that cannot be opened reads as an empty string, so a missing page shows up as a content
// mismatch and not as an exception.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A small series: two chapters, one page with its own permission bits.
fs::path series(const TempDir& t, const std::string& rel) {
  t.file(rel + "/Chapter 1/01.jpg", "page one");
  t.file(rel + "/Chapter 2/01.jpg", std::string(3000, 'p'));
  // Read and write for the owner only, 0600, differs from the usual default for new files, so a
  // copy that forgets the permission bits is noticed.
  fs::permissions(t / (rel + "/Chapter 2/01.jpg"), fs::perms::owner_read | fs::perms::owner_write);
  return t / rel;
}

// Run after a move or copy to show that the tree arrived whole, and after a refusal to show that
// the source was left alone.
void expect_series(const fs::path& s) {
  EXPECT_EQ(read(s / "Chapter 1/01.jpg"), "page one");
  EXPECT_EQ(read(s / "Chapter 2/01.jpg"), std::string(3000, 'p'));
  EXPECT_EQ(fs::status(s / "Chapter 2/01.jpg").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A tmpfs mounted for the test, when the test may mount (it runs as root).
class Tmpfs {
 public:
  Tmpfs(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at);
    // A failed mount is only remembered, not thrown, so the test can ask mounted() and skip
    // itself.
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount out of the tree even if something still uses it. Tests declare
    // the Tmpfs after their TempDir, so it is destroyed, and unmounted, first.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(FlowCli, FailureMessages) {
  TempDir t;
  auto s = series(t, "lib/Harbor");
  // A plain file blocks the new name just as a folder would, and the message is the same.
  t.file("lib/Taken", "a file blocks the name");
  t.dir("other/Harbor");
  t.file("not a folder");
  const std::string lib = (t / "lib").string(), missing = (t / "gone").string();
  // Some rows also fix the order of the checks. With a missing source and a destination under
  // /proc that cannot be created, the source must be the one reported. A path ending in ".." gives
  // no folder name to carry over, and copying Harbor into lib, where it already lies, clashes with
  // itself.
  struct Case {
    const char* command;
    json args;
    std::string message;
  } cases[] = {
      {"flow_rename_path", {{"path", missing}, {"newName", "x"}}, "La carpeta no existe."},
      {"flow_rename_path", {{"path", s.string()}, {"newName", "   "}}, "Nombre de carpeta inválido."},
      {"flow_rename_path", {{"path", s.string()}, {"newName", "a/b"}}, "Nombre de carpeta inválido."},
      {"flow_rename_path", {{"path", s.string()}, {"newName", "a\\b"}}, "Nombre de carpeta inválido."},
      {"flow_rename_path", {{"path", "/"}, {"newName", "x"}}, "La carpeta no tiene carpeta padre."},
      {"flow_rename_path", {{"path", s.string()}, {"newName", "Taken"}}, "Ya existe una carpeta con ese nombre."},
      {"flow_move_path", {{"path", lib + "/.."}, {"destDir", lib}}, "Ruta de origen inválida."},
      {"flow_copy_path", {{"path", lib + "/.."}, {"destDir", lib}}, "Ruta de origen inválida."},
      {"flow_move_path", {{"path", missing}, {"destDir", "/proc/no/such"}}, "La carpeta no existe."},
      {"flow_move_path",
       {{"path", s.string()}, {"destDir", (t / "other").string()}},
       "El destino ya contiene una carpeta con ese nombre."},
      {"flow_copy_path",
       {{"path", s.string()}, {"destDir", lib}},
       "El destino ya contiene una carpeta con ese nombre."},
      {"flow_write_metadata",
       {{"seriesPath", (t / "not a folder").string()}, {"jsonText", "{}"}},
       "La carpeta de la serie no existe."},
      {"flow_write_metadata", {{"seriesPath", missing}, {"jsonText", "{}"}}, "La carpeta de la serie no existe."},
      {"flow_free_space", {{"path", missing}}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto a = invoke(t, c.command, c.args);
    EXPECT_EQ(a.status, 1) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.out, c.message) << c.command << " " << c.args.dump();
  }
  // The rows share one tree, so this one check after the loop covers what each refused command
  // might have changed.
  expect_series(s);
  EXPECT_TRUE(fs::is_regular_file(t / "lib/Taken"));
}

TEST(FlowCli, DestinationInsideTheSourceIsRefusedBeforeAnythingIsMade) {
  TempDir t;
  auto s = series(t, "lib/Harbor");
  // The link leads to the source, so t/link/made is really s/made. Comparing path texts would miss
  // it; the links have to be resolved, even when the last part does not exist yet.
  fs::create_directory_symlink(s, t / "link");
  const std::string refused = "El destino está dentro de la carpeta de origen.";
  for (const char* command : {"flow_copy_path", "flow_move_path"}) {
    // The destinations are the source itself, an existing child, a child still to be made, a way
    // in through the link, and a path with a "." in it.
    for (const fs::path& dest :
         {s, s / "Chapter 1", s / "new/deeper", t / "link/made", fs::path(s.string() + "/./x")}) {
      auto a = invoke(t, command, {{"path", s.string()}, {"destDir", dest.string()}});
      EXPECT_EQ(a.status, 1) << command << " " << dest;
      EXPECT_EQ(a.out, refused) << command << " " << dest;
    }
  }
  // These are the folders the refused destinations would have left behind, had the command made
  // the destination before checking it.
  EXPECT_FALSE(fs::exists(s / "new"));
  EXPECT_FALSE(fs::exists(s / "made"));
  EXPECT_FALSE(fs::exists(s / "x"));
  EXPECT_FALSE(fs::exists(s / "Harbor"));
  EXPECT_FALSE(fs::exists(s / "Chapter 1/Harbor"));
  expect_series(s);
  // A sibling whose name starts with the source's is not inside it.
  EXPECT_EQ(text_of(invoke(t, "flow_copy_path", {{"path", s.string()}, {"destDir", s.string() + " copies"}})),
            s.string() + " copies/Harbor");
}

TEST(FlowCli, RenameMoveAndCopy) {
  TempDir t;
  auto s = series(t, "lib/Harbor");
  // Renaming to its own name after trimming touches nothing.
  EXPECT_EQ(text_of(invoke(t, "flow_rename_path", {{"path", s.string()}, {"newName", "  Harbor \t"}})), s.string());
  // Only the outer spaces are trimmed; the inner space and the brackets belong to the name.
  auto renamed = text_of(invoke(t, "flow_rename_path", {{"path", s.string()}, {"newName", " Harbor [raw] "}}));
  EXPECT_EQ(renamed, (t / "lib/Harbor [raw]").string());
  EXPECT_FALSE(fs::exists(s));
  expect_series(renamed);

  // Moving into the folder that holds it answers the same path.
  EXPECT_EQ(text_of(invoke(t, "flow_move_path", {{"path", renamed}, {"destDir", (t / "lib").string() + "/"}})),
            renamed);
  // None of new, a and b exists yet, so the move has to create the whole chain before it can place
  // the folder.
  auto moved = text_of(invoke(t, "flow_move_path", {{"path", renamed}, {"destDir", (t / "new/a/b").string()}}));
  EXPECT_EQ(moved, (t / "new/a/b/Harbor [raw]").string());
  expect_series(moved);
  EXPECT_FALSE(fs::exists(renamed));

  auto copied = text_of(invoke(t, "flow_copy_path", {{"path", moved}, {"destDir", (t / "backup/x").string()}}));
  EXPECT_EQ(copied, (t / "backup/x/Harbor [raw]").string());
  expect_series(copied);
  // The source of a copy is checked last, to show it still stands complete beside the copy.
  expect_series(moved);
}

TEST(FlowCli, MoveAcrossFileSystemsCopiesThenRemoves) {
  TempDir t;
  // A tmpfs is a file system of its own, so a plain rename from lib into it fails and the move
  // must copy. Its 2 MiB are enough for the small series but not for the one further down.
  Tmpfs mnt(t / "mnt", "2m");
  if (!mnt.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (the test needs root)";
  auto s = series(t, "lib/Harbor");
  auto moved = text_of(invoke(t, "flow_move_path", {{"path", s.string()}, {"destDir", (t / "mnt/shelf").string()}}));
  EXPECT_EQ(moved, (t / "mnt/shelf/Harbor").string());
  expect_series(moved);
  EXPECT_FALSE(fs::exists(s));

  // A copy that runs out of room removes what it wrote and keeps the source.
  auto big = series(t, "lib/Big");
  // One page of 3 MiB cannot fit in a 2 MiB mount, so the copy is bound to fail partway.
  t.file("lib/Big/Chapter 3/01.jpg", std::string(3 << 20, 'b'));
  auto full = invoke(t, "flow_move_path", {{"path", big.string()}, {"destDir", (t / "mnt").string()}});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "No space left on device");
  // The half-written folder must be gone, or a second try would be refused because the name is
  // taken.
  EXPECT_FALSE(fs::exists(t / "mnt/Big"));
  expect_series(big);
  EXPECT_EQ(fs::file_size(big / "Chapter 3/01.jpg"), 3u << 20);
}

TEST(FlowCli, MoveFallsBackOnlyAcrossFileSystems) {
  TempDir t;
  auto s = series(t, "lib/Harbor");
  // An immutable folder cannot be renamed, though it can still be copied.
  if (varnel::testing::run("chattr +i " + q(s)).status != 0) GTEST_SKIP() << "chattr +i is not available here";
  auto a = invoke(t, "flow_move_path", {{"path", s.string()}, {"destDir", (t / "shelf").string()}});
  // The flag is cleared before any check, so the folder can be changed and deleted again whatever
  // the checks find.
  varnel::testing::run("chattr -i " + q(s));
  EXPECT_EQ(a.status, 1);
  // The error from the rename has to reach the user. Had the move answered it with a copy,
  // shelf/Harbor would exist beside a source that could not be removed.
  EXPECT_EQ(a.out, "Operation not permitted");
  EXPECT_FALSE(fs::exists(t / "shelf/Harbor"));
  expect_series(s);
}

TEST(FlowCli, FreeSpaceAgreesWithDf) {
  TempDir t;
  // A mount of its own has no other writers, so two readings taken one after the other can be
  // compared to the byte.
  Tmpfs mnt(t / "mnt", "3m");
  if (!mnt.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (the test needs root)";
  t.file("mnt/some", std::string(100000, 'x'));
  auto a = invoke(t, "flow_free_space", {{"path", (t / "mnt").string()}});
  ASSERT_EQ(a.status, 0) << a.out;
  // "avail" is the space open to ordinary users, -B1 gives it in bytes, and tail drops the heading
  // line.
  auto df = varnel::testing::run("df --output=avail -B1 " + q(t / "mnt") + " | tail -1");
  ASSERT_EQ(df.status, 0);
  EXPECT_EQ(json::parse(a.out).get<std::uint64_t>(), std::stoull(df.out));
}

TEST(FlowCli, MetadataIsWrittenInPlace) {
  TempDir t;
  auto s = series(t, "lib/Harbor");
  const std::string record = "{\n  \"title\": \"Harbor\",\n  \"genres\": [\n    \"Sea\"\n  ],\n  \"author\": null\n}";
  // The old file is 500 bytes, longer than the new record, so a write that did not cut it short
  // would leave old text at the end.
  t.file("lib/Harbor/metadata.json", std::string(500, 'o'));
  auto a = invoke(t, "flow_write_metadata", {{"seriesPath", s.string()}, {"jsonText", record}});
  ASSERT_EQ(a.status, 0) << a.out;
  // A command with nothing to return prints the JSON null.
  EXPECT_EQ(a.out, "null");
  // The text is stored as given, with its own indentation and no newline added at the end.
  EXPECT_EQ(read(s / "metadata.json"), record);
  EXPECT_EQ(varnel::testing::run("python3 -m json.tool " + q(s / "metadata.json") + " >/dev/null").status, 0);
  // Empty text is accepted and leaves an empty file; it is neither refused as invalid JSON nor
  // taken as "no change".
  ASSERT_EQ(invoke(t, "flow_write_metadata", {{"seriesPath", s.string()}, {"jsonText", ""}}).status, 0);
  EXPECT_EQ(fs::file_size(s / "metadata.json"), 0u);
}

}  // namespace
