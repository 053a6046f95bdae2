#include "shell/log.h"

#include <gtest/gtest.h>

#include <string>

namespace varnel {
namespace {

TEST(Log, LongTextsAreCutAtACharacterBoundary) {
  EXPECT_EQ(bounded_log_text("short"), "short");
  std::string exact(kLogTextLimit, 'a');
  EXPECT_EQ(bounded_log_text(exact), exact);

  // A 60 MB argument quoted in a failure text.
  std::string huge = "invalid args `path`: " + std::string(60'000'000, 'x');
  auto cut = bounded_log_text(huge);
  EXPECT_LT(cut.size(), kLogTextLimit + 40);
  EXPECT_TRUE(cut.ends_with("… (" + std::to_string(huge.size() - kLogTextLimit) + " more bytes)"))
      << cut.substr(kLogTextLimit);

  // "é" (two bytes) straddling the limit is left out whole.
  std::string split(kLogTextLimit - 1, 'a');
  split += "\xC3\xA9tail";
  auto at = bounded_log_text(split);
  EXPECT_TRUE(at.starts_with(std::string(kLogTextLimit - 1, 'a') + "… (")) << at.substr(kLogTextLimit - 4);
}

}  // namespace
}  // namespace varnel
