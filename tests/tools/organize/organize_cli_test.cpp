// The organize commands through the real program: `varnel --invoke`, with
// its events on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "tests/library/fixture.h"
#include "tests/support/zip_builder.h"
#include "tests/tools/organize/helpers.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using varnel::testing::TempDir;

// `events` holds the JSON lines the program wrote to standard error, in the order they came.
struct Answer {
  int status;
  std::string out;
  std::vector<json> events;
};

// Standard error goes to a file in the temporary folder, which each call overwrites, so an Answer
// holds the events of its own run only.
Answer invoke(const TempDir& t, const std::string& name, const json& args) {
  const fs::path err = t / "stderr.txt";
  std::string cmd = "env XDG_CACHE_HOME=" + varnel::testing::quoted(t / "cache") +
                    " XDG_DATA_HOME=" + varnel::testing::quoted(t / "data") + " " + VARNEL_EXE + " --invoke " + name +
                    " " + varnel::testing::quoted(args.dump()) + " 2>" + varnel::testing::quoted(err);
  // `run` appends its own "2>&1". Without the parentheses that later redirection would override
  // the one to the file, and the events would end up mixed into the answer.
  auto r = varnel::testing::run("(" + cmd + ")");
  Answer a{r.status, r.out, {}};
  while (!a.out.empty() && a.out.back() == '\n') a.out.pop_back();
  std::ifstream in(err);
  // Lines that are not JSON are passed over, so other text on standard error does not break the
  // reading of events.
  for (std::string line; std::getline(in, line);)
    if (auto j = json::parse(line, nullptr, false); !j.is_discarded()) a.events.push_back(j);
  return a;
}

fs::path series(const TempDir& t, const std::string& name, const std::vector<std::string>& chapters) {
  // The page is encoded on the first call and reused after that, so even 25 chapters cost a single
  // encode.
  static const std::string jpg = varnel::testing::colour_jpeg(16, 24);
  for (const auto& c : chapters) t.file(name + "/" + c + "/01.jpg", jpg);
  return t / name;
}

// The numbers are not padded, so by plain text "Chapter 10" comes before "Chapter 2". The ranges
// expected below hold only if chapters are ordered by number.
std::vector<std::string> numbered(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("Chapter " + std::to_string(i));
  return out;
}

TEST(OrganizeCli, ByCountTwiceUndoTwiceAndFormats) {
  TempDir t;
  // 25 chapters at 10 a volume give two full volumes and a last one of five.
  auto s = series(t, "Harbor", numbered(25));
  auto first = invoke(t, "organize_series",
                      {{"path", s.string()}, {"perVolume", 10}, {"format", "cbz"}, {"nameTemplate", nullptr}});
  ASSERT_EQ(first.status, 0) << first.out;
  auto volumes = json::parse(first.out);
  ASSERT_EQ(volumes.size(), 3u);
  const char* ranges[] = {"Ch. 1\u201310", "Ch. 11\u201320", "Ch. 21\u201325"};
  json files = json::array();
  for (int i = 0; i < 3; ++i) {
    // The volume number is a string padded to two digits, "01" and not 1.
    EXPECT_EQ(volumes[i]["n"], "0" + std::to_string(i + 1));
    EXPECT_EQ(volumes[i]["range"], ranges[i]);
    // The four keys are n, range, chapters and file. A volume with a damaged chapter has
    // damaged_chapters as well, so this also shows that the key is left out when nothing was lost.
    EXPECT_EQ(volumes[i].size(), 4u);
    files.push_back(volumes[i]["file"]);
  }
  ASSERT_FALSE(first.events.empty());
  const json& last = first.events.back();
  // The event is compared as text, which fixes the order of its keys too. Progress must end
  // exactly at its total, with the last volume as the label.
  EXPECT_EQ(last.dump(), R"({"event":"organize:progress","payload":{"done":300,"total":300,"label":"VOL.03"}})");

  // This call leaves nameTemplate out where the first passed null; the same file names come out,
  // so the first of them is found to exist.
  auto again = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 10}, {"format", "cbz"}});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "Output already exists: " + files[0].get<std::string>() +
                           ". Undo the previous Varnel operation or choose another format before organizing again.");
  // The refusal must leave the earlier volumes in place.
  for (const auto& f : files) EXPECT_TRUE(fs::exists(f.get<std::string>()));

  // The file lies in a "volumes cbz" folder, but in that of another series. Undo has to check that
  // a file belongs to the series it was given, not just the folder's name.
  auto other = series(t, "Other", numbered(1));
  t.file("Other/volumes cbz/x.cbz");
  auto refused =
      invoke(t, "undo_organize", {{"path", s.string()}, {"files", {(other / "volumes cbz/x.cbz").string()}}});
  EXPECT_EQ(refused.out, "Refusing to delete a file outside Varnel output: " + (other / "volumes cbz/x.cbz").string());
  EXPECT_EQ(invoke(t, "undo_organize", {{"path", s.string()}, {"files", files}}).out, "3");
  // Undo answers with the number of files it deleted. Files that are already gone are not an
  // error, so the second call gives 0.
  EXPECT_EQ(invoke(t, "undo_organize", {{"path", s.string()}, {"files", files}}).out, "0");

  // The format is trimmed and put in lower case before it is judged, as "zip" in the message
  // shows.
  auto zip = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 10}, {"format", " ZIP "}});
  EXPECT_EQ(zip.out, "Unsupported output format: zip");
  EXPECT_EQ(std::distance(fs::directory_iterator(s), fs::directory_iterator()), 26);  // 25 chapters + volumes cbz

  // The leading dot is accepted and dropped. CBR is a known format that cannot be written, so it
  // gets its own message and not the "Unsupported" one.
  auto cbr = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 10}, {"format", ".cbr"}});
  EXPECT_EQ(cbr.out,
            "CBR output requires a RAR writer such as WinRAR/rar.exe; Varnel will not create a fake .cbr file.");
  EXPECT_TRUE(fs::is_directory(s / "volumes cbr"));
  // No progress was reported, so the run stopped before work on a volume began.
  EXPECT_TRUE(cbr.events.empty());

  // A fraction is rejected while the arguments are decoded, and the message names both the
  // argument and the command.
  auto half = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 5.5}, {"format", "cbz"}});
  EXPECT_TRUE(half.out.starts_with("invalid args `perVolume` for command `organize_series`: ")) << half.out;
}

TEST(OrganizeCli, ByPlanDecodingAndRanges) {
  TempDir t;
  // Chapter 13.5 is here because chapter numbers can have a fraction and must keep it in the range
  // text.
  auto s = series(t, "Plan", {"Ch 11", "Ch 12", "Ch 13", "Ch 13.5"});
  // A volume may be an object or a pair of number and chapters, and a chapter may be a number or a
  // string with spaces around it. Chapter 12 is in both volumes, which is allowed.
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
  // The range runs from the first chapter listed to the last, in the order of the plan: [12, 11]
  // gives 12–11 and is not sorted.
  EXPECT_EQ(v[1]["range"], "Ch. 12\u201311");

  // Each plan breaks one rule of decoding: a volume number with a decimal point, a negative one in
  // a string, a missing field on either side, and a pair with only one element.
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
  // The folder named in these calls does not exist, yet the error is about the plan: arguments are
  // decoded before the path is touched, and nothing is created.
  EXPECT_FALSE(fs::exists(t / "Fresh"));
}

TEST(OrganizeCli, AFailedRunNamesTheVolumesItFinished) {
  TempDir t;
  auto s = series(t, "S", numbered(3));
  // With one chapter a volume the run writes three files. This one takes the name of the second,
  // so the first is finished before the run fails.
  t.file("S/volumes pdf/s_v02.pdf", "not ours");
  auto r = invoke(t, "organize_series", {{"path", s.string()}, {"perVolume", 1}, {"format", "pdf"}});
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.events.empty());
  const json& e = r.events.back();
  // The failure itself goes to standard output, and this last event repeats it together with the
  // finished volumes. Without it the caller would not know which files the failed run left behind.
  EXPECT_EQ(e["event"], "organize:volumes");
  EXPECT_EQ(e["payload"]["error"], r.out);
  ASSERT_EQ(e["payload"]["volumes"].size(), 1u);
  EXPECT_EQ(e["payload"]["volumes"][0]["file"], (s / "volumes pdf/s_v01.pdf").string());
  // qpdf reads the file independently, to show that a volume finished before the failure is a
  // complete PDF.
  auto check = varnel::testing::run("qpdf --check " + varnel::testing::quoted(s / "volumes pdf/s_v01.pdf"));
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST(OrganizeCli, CandidatesAndCompleteness) {
  TempDir t;
  series(t, "Lib/beta", numbered(2));
  series(t, "Lib/Alpha", numbered(1));
  // A folder that is itself named like a chapter is not offered as a series, so the list has three
  // entries and not four.
  series(t, "Lib/Chapter 9", {"x"});
  // Done has no chapter folders left, only a volume. It is still listed, marked as organized.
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
  // Volume 2 expects three chapters and its archive holds three folders. Their names a, b and c
  // match no chapter number, so it is the count that decides. Volume 3 has no file, so its chapter
  // is missing, printed as 10.0 because chapter numbers can be fractions.
  EXPECT_EQ(p.out,
            R"([{"n":2,"expected":3,"present":3,"missing":[]},{"n":3,"expected":1,"present":0,"missing":[10.0]}])");
}

// A chapter archive cut short, its ZIP directory gone, is named with what
// was lost by each tool that reads it.
TEST(OrganizeCli, DamagedChapterIsNamedByEachTool) {
  TempDir t;
  const fs::path s = t / "Dented";
  varnel::testing::make_zip(s / "Chapter 1.cbz", {"01.jpg"});
  std::vector<varnel::testing::ZipEntry> pages;
  std::mt19937 rng(7);
  for (int i = 1; i <= 4; ++i) {
    // Each page starts with the opening bytes of a JPEG and goes on as noise, which does not
    // compress, so an entry takes about 25,000 bytes in the archive.
    std::string data = "\xFF\xD8\xFF\xE0";
    while (data.size() < 25000) data += static_cast<char>(rng());
    varnel::testing::ZipEntry e;
    e.name = "00" + std::to_string(i) + ".jpg";
    e.data = data;
    pages.push_back(e);
  }
  std::string bytes = varnel::testing::zip_bytes(pages);
  // 70 × 1024 is 71,680 bytes. Two pages end near 50,000 and the third would end near 75,000, so
  // the cut falls inside the third. The fourth page and the directory at the end of the file are
  // gone.
  bytes.resize(70 * 1024);
  varnel::testing::write_bytes(s / "Chapter 2.cbz", bytes);

  struct Case {
    const char* command;
    json args;
    // The name of the list that carries the damage report, which differs between the tools.
    const char* key;
  };
  const Case cases[] = {
      {"scan_series_duplicates",
       {{"path", s.string()}, {"exact", true}, {"similar", false}, {"threshold", 5}},
       "damaged"},
      {"optimize_images",
       {{"path", s.string()},
        {"format", "webp"},
        {"maxWidth", 0},
        {"maxHeight", 0},
        {"quality", 80},
        {"grayscale", false},
        {"threads", 1}},
       "damaged"},
      {"organize_series", {{"path", s.string()}, {"perVolume", 10}, {"format", "cbz"}}, "damaged_chapters"},
  };
  for (const auto& c : cases) {
    auto a = invoke(t, c.command, c.args);
    // Damage does not make a command fail: it works with what can be read and reports the loss in
    // its answer.
    ASSERT_EQ(a.status, 0) << c.command << ": " << a.out;
    json r = json::parse(a.out);
    // organize_series answers with a list of volumes, and both chapters fall into the first. An
    // answer that is an object is used as it is.
    if (r.is_array()) r = r.at(0);
    ASSERT_TRUE(r.contains(c.key)) << c.command << ": " << a.out;
    ASSERT_EQ(r[c.key].size(), 1u) << c.command;
    const std::string line = r[c.key][0];
    EXPECT_TRUE(line.starts_with("Chapter 2.cbz: no readable ZIP directory; ")) << c.command << ": " << line;
    EXPECT_TRUE(line.find("lost") != std::string::npos) << c.command << ": " << line;
  }
  EXPECT_EQ(varnel::testing::slurp(s / "Chapter 2.cbz"), bytes) << "the damaged chapter is left as it was";
}

// Every ".part" file below `dir`.
std::vector<fs::path> part_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().native().ends_with(".part")) out.push_back(e.path());
  return out;
}

// A run killed with SIGKILL once its first volume stands: the next start
// removes its part file and gives its finished volumes, which the next run
// keeps as done instead of refusing their names, and which Undo removes.
TEST(OrganizeCli, KilledRunIsCleanedUpAndItsVolumesUndone) {
  TempDir t;
  // Chapters of large pages, so a volume takes a while to write.
  std::mt19937 rng(3);
  // Each page is 16 MiB of noise, and each chapter becomes a volume of its own. That leaves time
  // to kill the run between the first volume and the last.
  std::string big = "\xFF\xD8\xFF\xE0";
  while (big.size() < (16u << 20)) big += static_cast<char>(rng());
  for (int c = 1; c <= 4; ++c) t.file("Slow/Chapter " + std::to_string(c) + "/01.jpg", big);
  const fs::path s = t / "Slow", first = s / "volumes cbz/slow_v01.cbz";
  const json args = {{"path", s.string()}, {"perVolume", 1}, {"format", "cbz"}, {"nameTemplate", nullptr}};

  // The child sets its environment and executes the program directly. Through a shell, the process
  // ID might be the shell's, and the kill could miss the program.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("XDG_CACHE_HOME", (t / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (t / "data").c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(VARNEL_EXE, VARNEL_EXE, "--invoke", "organize_series", args.dump().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The wait ends after 60 seconds, so a run that never produces the file fails the test instead
  // of hanging it. The short sleep keeps the kill close to the moment the file appears.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(first) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(fs::exists(first)) << "the first volume was never finished";
  // A run that ended by itself would leave nothing to recover, so the checks below would mean
  // nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";

  auto found = invoke(t, "recover_interrupted_runs", json::object());
  ASSERT_EQ(found.status, 0) << found.out;
  auto runs = json::parse(found.out);
  ASSERT_EQ(runs.size(), 1u) << found.out;
  EXPECT_EQ(runs[0]["tool"], "organize");
  EXPECT_EQ(runs[0]["series"], s.string());
  // More than one volume can be finished by the time the signal lands, so the rest of the test
  // works with the size of this list and not with a fixed 1.
  std::vector<std::string> left = runs[0]["files"];
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left[0], first.string());
  for (const auto& p : part_files(s)) ADD_FAILURE() << "left: " << p << "\n" << found.out;
  // Recovery forgets a run once it has reported it, so asking again finds nothing.
  EXPECT_EQ(invoke(t, "recover_interrupted_runs", json::object()).out, "[]") << "found once";

  // The next run runs: what the killed run finished is kept, the rest written.
  auto again = invoke(t, "organize_series", args);
  ASSERT_EQ(again.status, 0) << again.out;
  auto written = json::parse(again.out);
  // Four chapters at one a volume make four volumes. The second run answers only with those it
  // wrote, so together with the recovered ones they must add up to four.
  EXPECT_EQ(written.size() + left.size(), 4u);
  for (const auto& v : written) EXPECT_EQ(std::find(left.begin(), left.end(), v["file"]), left.end());

  // Only the recovered files are given to Undo. Those volumes must go, while the ones from the
  // second run stay.
  auto undo = invoke(t, "undo_organize", {{"path", s.string()}, {"files", left}});
  ASSERT_EQ(undo.status, 0) << undo.out;
  EXPECT_EQ(undo.out, std::to_string(left.size()));
  for (const auto& f : left) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& v : written) EXPECT_TRUE(fs::exists(v["file"].get<std::string>()));
  EXPECT_TRUE(part_files(s).empty());
}

}  // namespace
