// Output formats, generated folder names and where organized volumes live.
#include "library/model/folders.h"

#include <gtest/gtest.h>

#include "library/model/names.h"
#include "library/model/output_format.h"
#include "tests/library/fixture.h"

namespace varnel::library {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Labels = std::vector<std::string>;

// The text is trimmed and lowercased and loses at most one leading dot before it is matched, so "
// .EPUB  " is read as "epub".
TEST(OutputFormat, ParsesNamesWithOrWithoutDot) {
  // The last pair starts with a UTF-8 no-break space and ends with a tab, so trimming must cover
  // more than ASCII spaces.
  const std::pair<const char*, OutputFormat::Kind> ok[] = {
      {"cbz", OutputFormat::Cbz}, {" .EPUB  ", OutputFormat::Epub},     {".cbr", OutputFormat::Cbr},
      {"Pdf", OutputFormat::Pdf}, {"\xC2\xA0pdf\t", OutputFormat::Pdf},
  };
  for (const auto& [text, kind] : ok) {
    auto f = OutputFormat::parse(text);
    ASSERT_TRUE(f) << text;
    EXPECT_EQ(f->kind(), kind) << text;
  }
  // The message quotes the text after trimming and lowercasing but with its dots: " ..CBZ " is
  // reported as "..cbz", and blank input leaves nothing after the colon.
  const std::pair<const char*, const char*> bad[] = {
      {"zip", "Unsupported output format: zip"},
      {"   ", "Unsupported output format: "},
      {" ..CBZ ", "Unsupported output format: ..cbz"},
      {"cbz x", "Unsupported output format: cbz x"},
  };
  for (const auto& [text, message] : bad) {
    auto f = OutputFormat::parse(text);
    ASSERT_FALSE(f) << text;
    EXPECT_EQ(f.error(), message);
  }
  OutputFormat epub = OutputFormat::Epub;
  EXPECT_EQ(epub.extension(), "epub");
  EXPECT_EQ(epub.label(), "EPUB");
  EXPECT_EQ(epub.output_dir_name(), "volumes epub");
  // Pins the number behind Pdf, so inserting or reordering kinds ahead of it fails here.
  EXPECT_EQ(static_cast<int>(OutputFormat::Pdf), 3);
}

TEST(Folders, GeneratedNames) {
  // Trimming comes before the prefix test: "optimized " shrinks to the bare word and is not
  // generated, while "optimized x" is. "volumes zip" fails because zip is no output format, and
  // "chapters" must stand alone.
  const std::tuple<const char*, bool, bool> cases[] = {
      // name, generated, volume output
      {"VOLUMES PDF", true, true},
      {" volumes ", true, true},
      {"volumes cbr", true, true},
      {"  chapters ", true, false},
      {"Optimized WEBP (small)", true, false},
      {"optimized x", true, false},
      {"optimized", false, false},
      {"optimized ", false, false},
      {"volumes zip", false, false},
      {"chapters 2", false, false},
      {"", false, false},
      {"Chapter 1", false, false},
  };
  for (const auto& [name, generated, output] : cases) {
    EXPECT_EQ(is_generated_dir_name(name), generated) << name;
    EXPECT_EQ(is_volume_output_dir_name(name), output) << name;
  }
}

TEST(Folders, OrganizedOutputDirAndFormats) {
  TempDir t;
  // Series a holds both folder kinds. The labelled one is the answer for the directory, while the
  // formats merge its label with the PDF found in the plain "volumes" folder.
  t.file("a/volumes cbz/Vol 1.cbz");
  t.file("a/volumes/Vol 2.pdf");
  t.file("b/volumes epub/Vol 1.cbz");  // a labelled folder reports its own label
  t.file("c/Title v01.cbz");
  t.file("c/Title v02.epub");
  t.file("d/Title 01.cbz");  // a plain number is no volume marker
  t.dir("e/volumes cbz");
  t.file("e/volumes cbz/Vol 1.zip");  // ZIP is not a volume file
  t.dir("f/Vol 3.cbz");               // a folder is not a file
  struct Case {
    const char* series;
    std::optional<std::string> dir;
    Labels formats;
  };
  const Case cases[] = {
      {"a", "a/volumes cbz", {"CBZ", "PDF"}},
      {"b", "b/volumes epub", {"EPUB"}},
      {"c", "c", {"CBZ", "EPUB"}},
      {"d", std::nullopt, {}},
      {"e", std::nullopt, {}},
      {"f", std::nullopt, {}},
      {"missing", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto dir = organized_output_dir(t / c.series);
    // The table holds paths relative to the temporary folder, so a present one is joined to it and
    // an absent one stays nullopt.
    EXPECT_EQ(dir, c.dir ? std::optional<fs::path>(t / *c.dir) : std::nullopt) << c.series;
    EXPECT_EQ(organized_output_formats(t / c.series), c.formats) << c.series;
  }
  EXPECT_EQ(root_volume_formats(t / "c"), (Labels{"CBZ", "EPUB"}));
}

TEST(Folders, VolumesInRootFor) {
  TempDir t;
  t.file("kept/volumes cbz/Vol 1.cbz");  // a per-format folder in use
  t.file("both/volumes cbz/Vol 1.cbz");
  t.file("both/Title v02.cbz");
  // A PDF here still counts although the calls below ask for Cbz: "root" gives true without the
  // preference, where "empty" gives false.
  t.file("root/Title v01.pdf");  // volumes already in the series folder
  t.dir("empty");
  // The preference decides only when both places or neither hold volumes. With volumes in one
  // place that place wins: "kept" stays false even with prefer set, and "root" stays true without
  // it.
  const std::tuple<const char*, bool, bool> cases[] = {
      // series, prefer the series folder, answer
      {"kept", true, false}, {"kept", false, false}, {"both", true, true},  {"both", false, false},
      {"root", false, true}, {"root", true, true},   {"empty", true, true}, {"empty", false, false},
  };
  for (const auto& [series, prefer, want] : cases)
    EXPECT_EQ(volumes_in_root_for(t / series, OutputFormat::Cbz, prefer), want) << series << " " << prefer;
  // Another format's folder does not count.
  EXPECT_TRUE(volumes_in_root_for(t / "kept", OutputFormat::Pdf, true));
}

}  // namespace
}  // namespace varnel::library
