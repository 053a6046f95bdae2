// The pairing code read back by an independent decoder.
#include "opds/qr.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/library/fixture.h"
#include "tests/library/page_fixture.h"

namespace varnel::opds {
namespace {

// Each payload goes through qr_svg, rsvg-convert and zbarimg and must come back byte for byte:
// JSON with escaped quotes, a long token, bare digits, and UTF-8 characters of two, three and four
// bytes.
TEST(PairingCode, DecodesToExactlyThePayload) {
  if (!testing::have_tool("rsvg-convert") || !testing::have_tool("zbarimg"))
    GTEST_SKIP() << "rsvg-convert or zbarimg is not installed";
  testing::TempDir dir;
  for (std::string payload : {
           std::string(R"({"v":1,"m":"lan","url":"http://192.168.1.20:4568/opds","u":"me","p":"p@ss \"w\""})"),
           std::string(R"({"v":1,"m":"remote","url":"https://varnel.example/opds-remote","t":"eyJhbGciOi.x-y_z"})") +
               std::string(200, 'A'),
           std::string("1234567890"),
           std::string("caf\xc3\xa9 \xe7\x9f\x87 \xf0\x9f\x93\x9a"),
       }) {
    auto svg = qr_svg(payload);
    ASSERT_TRUE(svg.ok()) << svg.error();
    testing::write_bytes(dir / "code.svg", *svg);
    // The rounds share one directory, so the && chain matters: when a conversion fails, zbarimg
    // must not read the code.png left by the round before.
    std::string cmd = "cd '" + dir.path().string() +
                      "' && rsvg-convert code.svg -o code.png && zbarimg --raw -q -Sbinary code.png 2>/dev/null";
    std::string out = testing::sh_output(cmd);
    EXPECT_EQ(out, payload);

    // Whole pixels per module, at least 180 across, quiet zone of four.
    std::smatch m;
    // Asserted, because std::stoi below would throw on the empty group that a failed match leaves.
    ASSERT_TRUE(
        std::regex_search(*svg, m, std::regex(R"re(width="(\d+)" height="(\d+)" viewBox="0 0 (\d+) (\d+)")re")));
    int side = std::stoi(m[1]);
    EXPECT_GE(side, 180);
    // Together the two bounds allow sides from 180 to 293.
    EXPECT_LT(side, 180 + 2 * 57);
    EXPECT_EQ(m[1], m[3]);
    EXPECT_TRUE(svg->starts_with("<?xml"));
  }
}

TEST(PairingCode, TextTooLongForTheLargestCode) {
  // The two lengths bracket the limit: 2300 bytes still fit, 2400 do not.
  auto r = qr_svg(std::string(2400, 'x'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "data too long");
  EXPECT_TRUE(qr_svg(std::string(2300, 'x')).ok());
}

}  // namespace
}  // namespace varnel::opds
