// The page cache key: its fields, and the glossary hash beside Python's
// own SipHash-1-3 (hash() of bytes under PYTHONHASHSEED=0).
#include "translate/page_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/translate/store_env.h"
#include "translate/translate_page.h"

namespace varnel::translate {
namespace {

using Glossary = std::vector<GlossaryTerm>;

TEST(GlossaryHash, EqualsPythonsHashOfTheSameBytes) {
  // The cases cover no terms, empty strings, the same terms in both orders, text beyond ASCII and
  // strings of 300 and 77 bytes.
  const std::vector<Glossary> table = {
      {},
      {{"Brask", ""}},
      {{"Brask", "Braska"}},
      {{"Red Gate", "Puerta Roja"}, {"Brask", "Braska"}},
      {{"Brask", "Braska"}, {"Red Gate", "Puerta Roja"}},
      {{"", ""}},
      {{"ｸﾞﾗｽ", "グラス"}, {"naïve", "ingenuo"}, {"日本", "Japón"}},
      {{std::string(300, 'a'), std::string(77, 'z')}},
  };
  nlohmann::json in = nlohmann::json::array();
  for (const auto& g : table) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& t : g) entries.push_back({t.from, t.to});
    in.push_back(entries);
  }
  const auto dir = std::filesystem::temp_directory_path() / ("varnel-glossaries-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in.json") << in.dump();
  // The hashed bytes are the number of terms as a little-endian 64-bit integer, then each from and
  // to followed by 0xFF, a byte UTF-8 never contains, so the end of a field can't be mistaken for
  // text. Brask with an empty translation gives 8 + 5 + 1 + 0 + 1 = 15 bytes. The mask turns
  // Python's signed result into the unsigned value read below.
  std::ofstream(dir / "hash.py") << "import json,struct,sys\n"
                                    "for g in json.load(open(sys.argv[1])):\n"
                                    "  b = struct.pack('<Q', len(g)) + b''.join(f.encode() + b'\\xff' + t.encode() "
                                    "+ b'\\xff' for f, t in g)\n"
                                    "  print(hash(b) & 0xFFFFFFFFFFFFFFFF)\n";
  const auto out = testing::shell_output("PYTHONHASHSEED=0 /usr/bin/python3 " + (dir / "hash.py").string() + " " +
                                         (dir / "in.json").string());
  // Removed before the first assertion, so a failed comparison leaves no folder behind.
  std::filesystem::remove_all(dir);
  std::istringstream lines(out);
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::uint64_t expected = 0;
    // Stops at the first line that isn't a number, since the comparisons after it would mean
    // nothing.
    ASSERT_TRUE(lines >> expected) << "python printed: " << out;
    EXPECT_EQ(glossary_hash(table[i]), expected) << "glossary " << i;
  }
  EXPECT_NE(glossary_hash(table[3]), glossary_hash(table[4]));
}

TEST(PageKey, FieldsInOrderWithTheHashInHex) {
  // 0x0abc comes out as abc: no prefix and no leading zero.
  EXPECT_EQ(page_key(KeyParts{.path = "/lib/S",
                              .chapter_index = 2,
                              .page_index = 7,
                              .epoch = 1700000000123,
                              .rtl = true,
                              .source = "ja",
                              .target = "es",
                              .glossary_hash = 0x0abc,
                              .engine_tag = "m@http://h"}),
            "/lib/S|2|7|1700000000123|true|ja>es|abc|m@http://h");
  PageRequest r{.path = "/lib/S", .target = "es"};
  const std::string system = page_key(r, 5);
  EXPECT_TRUE(system.ends_with("|")) << system;
  EXPECT_TRUE(system.starts_with("/lib/S|0|0|5|false|en>es|")) << system;
  r.offline = true;
  EXPECT_TRUE(page_key(r, 5).ends_with("|offline"));
  // offline is still true here, so this also shows that a set llm engine comes before it, in the
  // key and in the history name. After the reset offline counts again.
  r.llm = llm::Engine{"http://127.0.0.1:1", "gemma"};
  EXPECT_TRUE(page_key(r, 5).ends_with("|gemma@http://127.0.0.1:1"));
  EXPECT_EQ(history_engine(r), "llm");
  r.llm.reset();
  EXPECT_EQ(history_engine(r), "offline");
  r.offline = false;
  EXPECT_EQ(history_engine(r), "apple");
  // force is not part of the key; the epoch and the glossary are.
  PageRequest forced = r;
  forced.force = true;
  EXPECT_EQ(page_key(forced, 5), page_key(r, 5));
  EXPECT_NE(page_key(r, 6), page_key(r, 5));
  // forced differs from r in force too, but the equality above rules that out as the cause, so the
  // new key comes from the glossary.
  forced.glossary = {{"a", "b"}};
  EXPECT_NE(page_key(forced, 5), page_key(r, 5));
}

}  // namespace
}  // namespace varnel::translate
