// Dropping translated pages from the in-memory cache.
#include "translate/page_cache.h"

#include <gtest/gtest.h>

namespace {

using namespace varnel::translate;

TEST(PageCache, ForgetDropsOnlyThatSeriesAndForgetAllEverything) {
  for (const char* k : {"/s|0|1", "/s|2|0", "/s2|0|0", "/|0|0", "/s"}) cache_put(k, {k});
  forget("/s");
  EXPECT_FALSE(cache_get("/s|0|1"));
  EXPECT_FALSE(cache_get("/s|2|0"));
  EXPECT_TRUE(cache_get("/s2|0|0"));
  EXPECT_TRUE(cache_get("/|0|0"));
  EXPECT_TRUE(cache_get("/s"));
  forget_all();
  EXPECT_FALSE(cache_get("/s2|0|0"));
}

}  // namespace
