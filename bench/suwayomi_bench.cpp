// A raw series download of 2,000 pages of 250 KB from the fake Suwayomi
// through `varnel --invoke`, beside `curl -K` fetching the same page
// addresses one after another, alternating, with medians; the program's
// peak RSS from GNU time.
//   suwayomi_bench [--rounds N] [--pages N] [--size BYTES]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_suwayomi.h"

namespace fs = std::filesystem;

namespace {

// Measures the wall time of the whole shell command, process start included. Any signal or nonzero
// exit ends the benchmark at once, so a failed run can't enter the medians as a fast one.
double run_timed(const std::string& cmd) {
  auto t0 = std::chrono::steady_clock::now();
  int st = std::system(cmd.c_str());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return s;
}

// Takes a copy because it sorts, and needs at least one value. An even count averages the middle
// two: {10, 1, 4, 2} sorts to {1, 2, 4, 10} and gives (2 + 4) / 2 = 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Scans GNU time's verbose report for the peak memory line; 36 is the length of the searched
// label, so the number starts right after it. Returns -1 when the line is absent, which the
// caller's max against 0 absorbs.
long max_rss_kb(const fs::path& time_log) {
  std::ifstream in(time_log);
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find("Maximum resident set size (kbytes): "); at != std::string::npos)
      return std::stol(line.substr(at + 36));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3, pages = 2000;
  std::uint64_t size = 250000;
  // Options come in flag and value pairs: a last flag without a value is ignored, and an unknown
  // flag is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (k == "--pages") pages = std::atoi(argv[i + 1]);
    if (k == "--size") size = std::strtoull(argv[i + 1], nullptr, 10);
  }
  // Rounds up so the last chapter takes the remainder: 250 pages give (250 + 99) / 100 = 3
  // chapters, the third with 250 - 200 = 50 pages.
  const int per_chapter = 100, chapters = (pages + per_chapter - 1) / per_chapter;
  nlohmann::json list = nlohmann::json::array();
  for (int c = 1; c <= chapters; ++c)
    list.push_back(
        {{"chapterNumber", c}, {"index", c}, {"pageCount", std::min(per_chapter, pages - (c - 1) * per_chapter)}});
  varnel::testing::FakeSuwayomi fake({{"manga", {{"7", {{"chapters", list}}}}}, {"page", {{"size", size}}}});
  if (!fake.ok()) return 1;

  const fs::path work = fs::temp_directory_path() / ("varnel-suwayomi-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  {
    // Chapters count from 1 but pages from 0, so the first output is 1-0.jpg. The inner scope
    // closes the file before curl reads it.
    std::ofstream cfg(work / "curl.cfg");
    for (int c = 1; c <= chapters; ++c)
      for (int p = 0; p < std::min(per_chapter, pages - (c - 1) * per_chapter); ++p)
        cfg << "url = \"" << fake.origin() << "/api/v1/manga/7/chapter/" << c << "/page/" << p << "\"\noutput = \""
            << (work / "curl" / (std::to_string(c) + "-" + std::to_string(p) + ".jpg")).string() << "\"\n";
  }
  // The manga id must match the one given to the fake server and written in curl's addresses, or
  // the two sides would not fetch the same pages.
  nlohmann::json args = {{"baseUrl", fake.origin()},
                         {"username", ""},
                         {"password", ""},
                         {"mangaId", 7},
                         {"libraryRoot", (work / "lib").string()},
                         {"seriesName", "Bench"},
                         {"plan", nlohmann::json::array()},
                         {"format", "cbz"},
                         {"nameTemplate", nullptr},
                         {"deleteLoose", false},
                         {"raw", true},
                         {"chaptersFolder", false},
                         {"volumesInRoot", false}};
  std::ofstream(work / "args.json") << args.dump();

  std::vector<double> ours, curl;
  long rss = 0;
  for (int r = 0; r < rounds; ++r) {
    // Both output folders are emptied before their run and outside the timing, so each round
    // downloads everything again.
    fs::remove_all(work / "lib");
    fs::create_directories(work / "lib");
    // GNU time passes on the command's exit status, so run_timed still sees a failed download
    // behind it.
    ours.push_back(run_timed("/usr/bin/time -v -o '" + (work / "time.txt").string() +
                             "' " VARNEL_EXE " --invoke suwayomi_download_series \"$(cat '" +
                             (work / "args.json").string() + "')\" >/dev/null 2>&1"));
    rss = std::max(rss, max_rss_kb(work / "time.txt"));
    fs::remove_all(work / "curl");
    // The curl config does not ask for missing directories to be created, so the output folder has
    // to exist first.
    fs::create_directories(work / "curl");
    curl.push_back(run_timed("curl -s -f -K '" + (work / "curl.cfg").string() + "'"));
  }
  const double a = median(ours), b = median(curl);
  std::printf("pages %d of %llu bytes, %d rounds\n", pages, static_cast<unsigned long long>(size), rounds);
  std::printf("varnel download  median %.3f s\n", a);
  std::printf("curl -K          median %.3f s\n", b);
  std::printf("ratio            %.2fx (aim <= 1.2x)\n", a / b);
  std::printf("peak RSS         %.1f MB (aim < 64 MB)\n", rss / 1024.0);
  fs::remove_all(work);
  return 0;
}
