// The organize commands through the real program: `varnel --invoke`, with
// its events on standard error.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/organize/helpers.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::TempDir;

struct Answer {
  int status;
  std::string out;
  std::vector<json> events;
};

Answer invoke(const TempDir& t, const std::string& name, const json& args) {
  const fs::path err = t / "stderr.txt";
  std::string cmd = "env XDG_CACHE_HOME=" + varnel::testing::quoted(t / "cache") +
                    " XDG_DATA_HOME=" + varnel::testing::quoted(t / "data") + " " + VARNEL_EXE + " --invoke " + name +
                    " " + varnel::testing::quoted(args.dump()) + " 2>" + varnel::testing::quoted(err);
  auto r = varnel::testing::run("(" + cmd + ")");
  Answer a{r.status, r.out, {}};
  while (!a.out.empty() && a.out.back() == '\n') a.out.pop_back();
  std::ifstream in(err);
  for (std::string line; std::getline(in, line);)
    if (auto j = json::parse(line, nullptr, false); !j.is_discarded()) a.events.push_back(j);
  return a;
}

fs::path series(const TempDir& t, const std::string& name, const std::vector<std::string>& chapters) {
  static const std::string jpg = varnel::testing::colour_jpeg(16, 24);
  for (const auto& c : chapters) t.file(name + "/" + c + "/01.jpg", jpg);
  return t / name;
}

std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("Chapter " + std::to_string(i));
  return out;
}

TEST(OrganizeCli, ByCountTwiceUndoTwiceAndFormats) {
  TempDir t;
  auto s = series(t, "Harbor", numbered(25));
  auto first = invoke(t, "organize_series",
                      {{"path", s.string()}, {"perVolume", 10}, {"format", "cbz"}, {"nameTemplate", nullptr}});
  ASSERT_EQ(first.status, 0) << first.out;
  auto volumes = json::parse(first.out);
  ASSERT_EQ(volumes.size(), 3u);
  const char* ranges[] = {"Ch. 1\u201310", "Ch. 11\u201320", "Ch. 21\u201325"};
  json files = json::array();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(volumes[i]["n"], "0" + std::to_string(i + 1));
    EXPECT_EQ(volumes[i]["range"], ranges[i]);
    EXPECT_EQ(volumes[i].size(), 4u);
    files.push_back(volumes[i]["file"]);
  }
  ASSERT_FALSE(first.events.empty());
  const json& last = first.events.back();
  EXPECT_EQ(last.dump(), R"({"event":"organize:progress","payload":{"done":300,"total":300,"label":"VOL.03"}})");

  auto again = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 10}, {"format", "cbz"}});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Output already exists: " + files[0].get<std::string>() +
                           ". Undo the previous Varnel operation or choose another format before organizing again.");
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f.get<std::string>()));

  auto other = series(t, "Other", numbered(1));
  t.file("Other/volumes cbz/x.cbz");
  auto refused =
      invoke(t, "undo_organize", {{"path", s.string()}, {"files", {(other / "volumes cbz/x.cbz").string()}}});
  EXPECT_EQ(refused.out, "Refusing to delete a file outside Varnel output: " + (other / "volumes cbz/x.cbz").string());
  EXPECT_EQ(invoke(t, "undo_organize", {{"path", s.string()}, {"files", files}}).out, "3");
  EXPECT_EQ(invoke(t, "undo_organize", {{"path", s.string()}, {"files", files}}).out, "0");

  auto zip = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 10}, {"format", " ZIP "}});
  EXPECT_EQ(zip.out, "Unsupported output format: zip");
  EXPECT_EQ(std::distance(fs::directory_iterator(s), fs::directory_iterator()), 26);  // 25 chapters + volumes cbz

  auto cbr = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 10}, {"format", ".cbr"}});
  EXPECT_EQ(cbr.out,
            "CBR output requires a RAR writer such as WinRAR/rar.exe; Varnel will not create a fake .cbr file.");
  EXPECT_TRUE(fs::is_directory(s / "volumes cbr"));
  EXPECT_TRUE(cbr.events.empty());

  auto half = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 5.5}, {"format", "cbz"}});
  EXPECT_TRUE(half.out.starts_with("invalid args `perVolume` for command `organize_series`: ")) << half.out;
}

TEST(OrganizeCli, ByPlanDecodingAndRanges) {
  TempDir t;
  auto s = series(t, "Plan", {"Ch 11", "Ch 12", "Ch 13", "Ch 13.5"});
  auto ok = invoke(t, "organize_by_plan",
                   {{"path", s.string()},
                    {"plan", json::parse(R"([{"n":"05","chapters":["12",13," 13.5 "]},[6,[12,11]]])")},
                    {"format", "epub"},
                    {"nameTemplate", ""}});
  ASSERT_EQ(ok.status, 0) << ok.out;
  auto v = json::parse(ok.out);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0]["n"], "05");
  EXPECT_EQ(v[0]["range"], "Ch. 12\u201313.5");
  EXPECT_EQ(v[0]["chapters"], 3);
  EXPECT_EQ(v[0]["file"], (s / "volumes epub/plan_v05.epub").string());
  EXPECT_EQ(v[1]["range"], "Ch. 12\u201311");

  const std::pair<const char*, const char*> bad[] = {
      {R"([{"n":2.0,"chapters":[]}])", "data did not match any variant of untagged enum NumOrStr"},
      {R"([{"n":"-1","chapters":[]}])", "invalid digit found in string"},
      {R"([{"chapters":[1]}])", "missing field `n`"},
      {R"([{"n":1}])", "missing field `chapters`"},
      {R"([[1]])", "invalid length 1, expected struct PlanVolume with 2 elements"},
  };
  for (auto [plan, reason] : bad) {
    auto r = invoke(t, "organize_by_plan",
                    {{"path", (t / "Fresh").string()}, {"plan", json::parse(plan)}, {"format", "cbz"}});
    EXPECT_EQ(r.out, std::string("invalid args `plan` for command `organize_by_plan`: ") + reason) << plan;
  }
  EXPECT_FALSE(fs::exists(t / "Fresh"));
}

TEST(OrganizeCli, AFailedRunNamesTheVolumesItFinished) {
  TempDir t;
  auto s = series(t, "S", numbered(3));
  t.file("S/volumes pdf/s_v02.pdf", "not ours");
  auto r = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 1}, {"format", "pdf"}});
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.events.empty());
  const json& e = r.events.back();
  EXPECT_EQ(e["event"], "organize:volumes");
  EXPECT_EQ(e["payload"]["error"], r.out);
  ASSERT_EQ(e["payload"]["volumes"].size(), 1u);
  EXPECT_EQ(e["payload"]["volumes"][0]["file"], (s / "volumes pdf/s_v01.pdf").string());
  auto check = varnel::testing::run("qpdf --check " + varnel::testing::quoted(s / "volumes pdf/s_v01.pdf"));
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST(OrganizeCli, CandidatesAndCompleteness) {
  TempDir t;
  series(t, "Lib/beta", numbered(2));
  series(t, "Lib/Alpha", numbered(1));
  series(t, "Lib/Chapter 9", {"x"});
  varnel::testing::make_zip(t / "Lib/Done/volumes cbz/Vol 2.cbz", {"a/1.jpg", "b/1.jpg", "c/1.jpg"});
  auto c = invoke(t, "organize_candidates", {{"root", (t / "Lib").string()}});
  ASSERT_EQ(c.status, 0) << c.out;
  auto list = json::parse(c.out);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["title"], "Alpha");
  EXPECT_EQ(list[1]["title"], "beta");
  EXPECT_EQ(list[1]["chapters"], 2);
  EXPECT_EQ(list[2]["organized"], true);

  auto p =
      invoke(t, "plan_completeness",
             {{"path", (t / "Lib/Done").string()}, {"plan", json::parse(R"([[2,[7,8,9]],{"n":3,"chapters":[10]}])")}});
  ASSERT_EQ(p.status, 0) << p.out;
  EXPECT_EQ(p.out,
            R"([{"n":2,"expected":3,"present":3,"missing":[]},{"n":3,"expected":1,"present":0,"missing":[10.0]}])");
}

}  // namespace
