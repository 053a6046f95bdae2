/*
 * Builds previews from generated archives and checks the HTML text, the list of attachments and
 * the MHTML file that joins them. Page i goes by the key p followed by i, and the same key must
 * appear in the cid link, in the attachment and as Content-ID, or a picture would not be found.
 * archive_of makes the input, image_keys and keys_of pull out both sides of that link, and p_keys
 * gives the expected list.
 */
#include "quicklook/preview/preview.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "zip_builder.h"

using namespace varnel::quicklook;
using namespace varnel::quicklook::test;

namespace {

// Names count from 1 while data and keys count from 0: 001.jpg holds page0. The entry at
// unsupported_index gets method 14, so it is listed as a page but its bytes cannot be read; -1
// spoils none.
ComicArchive archive_of(int pages, int unsupported_index = -1) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < pages; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.jpg", i + 1);
    entries.push_back({name, "page" + std::to_string(i), static_cast<std::uint16_t>(i == unsupported_index ? 14 : 8)});
  }
  return *ComicArchive::open_bytes(build_zip(entries));
}

std::vector<std::string> image_keys(const std::string& html) {
  std::vector<std::string> out;
  // The logo tag has neither a p key nor the loading attribute, so it does not match and only page
  // tags are collected.
  std::regex tag("<img src=\"cid:(p[0-9]+)\" loading=\"lazy\">\n");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

std::vector<std::string> keys_of(const PreviewReply& r) {
  std::vector<std::string> out;
  for (const auto& a : r.attachments) out.push_back(a.key);
  return out;
}

// The upper end is excluded: p_keys(0, 60, 4) gives 59 keys, p0 to p59 without p4.
std::vector<std::string> p_keys(int from, int to, int skip = -1) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i)
    if (i != skip) out.push_back("p" + std::to_string(i));
  return out;
}

// Stops right before the page count, so that a test can append its own header text. The logo link
// is part of the head even when no logo is attached.
const std::string kHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>\n"
    "html,body{margin:0;background:#111216;color:#9aa0ad;font:13px -apple-system,sans-serif}\n"
    "img{display:block;width:100%;max-width:820px;margin:0 auto 6px}\n"
    ".more{text-align:center;padding:18px 12px 28px}\n"
    ".bar{position:sticky;top:0;z-index:1;display:flex;align-items:center;gap:8px;\n"
    "  padding:8px 12px;margin-bottom:6px;background:rgba(17,18,22,.92);\n"
    "  -webkit-backdrop-filter:blur(12px);border-bottom:1px solid rgba(255,255,255,.06)}\n"
    ".bar img{width:20px;height:20px;margin:0}\n"
    ".bar b{color:#eef0f4;font-weight:600}\n"
    ".bar span{margin-left:auto}\n"
    "</style></head><body>\n"
    "<div class=\"bar\"><img src=\"cid:logo\"><b>Varnel</b><span>";

}  // namespace

TEST(Preview, OnePageDocumentIsExact) {
  const Bytes logo = text("PNGDATA");
  auto r = build_preview(archive_of(1), logo);
  EXPECT_EQ(r.html, kHead + "1 pages</span></div>\n<img src=\"cid:p0\" loading=\"lazy\">\n\n</body></html>");
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"p0", "logo"}));
  EXPECT_EQ(r.attachments[0].bytes, text("page0"));
  EXPECT_EQ(r.attachments[0].content_type, "image/jpeg");
  EXPECT_EQ(r.attachments[1].bytes, logo);
  EXPECT_EQ(r.attachments[1].content_type, "image/png");

  // Without the logo resource the page is the same and only pages travel.
  auto bare = build_preview(archive_of(1), std::nullopt);
  EXPECT_EQ(bare.html, r.html);
  EXPECT_EQ(keys_of(bare), (std::vector<std::string>{"p0"}));
}

TEST(Preview, PageLimitAndNotice) {
  const std::string notice60of61 =
      "<p class=\"more\">Showing 60 of 61 pages \u2014 open in Varnel to read the rest.</p>";
  struct Case {
    // Up to 60 pages are shown, and a 61st brings the notice. An unreadable page is dropped
    // without renumbering and without a replacement, so the 100-page case has 59 images while the
    // notice still says 60.
    int pages, unsupported;
    std::vector<std::string> images;
    std::string header, tail;
  } cases[] = {
      {60, -1, p_keys(0, 60), "60 pages</span></div>\n", "\n</body></html>"},
      {61, -1, p_keys(0, 60), "61 pages</span></div>\n", notice60of61 + "\n</body></html>"},
      {100, 4, p_keys(0, 60, 4), "100 pages</span></div>\n",
       "<p class=\"more\">Showing 60 of 100 pages \u2014 open in Varnel to read the rest.</p>\n</body></html>"},
  };
  for (const auto& c : cases) {
    auto r = build_preview(archive_of(c.pages, c.unsupported), std::nullopt);
    EXPECT_EQ(image_keys(r.html), c.images) << c.pages;
    EXPECT_EQ(keys_of(r), c.images) << c.pages;
    EXPECT_TRUE(r.html.starts_with(kHead + c.header)) << c.pages;
    EXPECT_TRUE(r.html.ends_with(c.tail)) << c.pages;
  }
}

TEST(Preview, ContentTypes) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"Page01.JPG", "image/jpeg"}, {"a/b.jpeg", "image/jpeg"}, {"x.Png", "image/png"},
      {"x.gif", "image/gif"},       {"x.webp", "image/webp"},   {"x.avif", "image/avif"},
      {"x.bmp", "image/bmp"},       {"x.HEIC", "image/heic"},   {"x.unknown", "image/*"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_content_type(c.name), c.type) << c.name;
}

TEST(Preview, MhtmlCarriesEveryPartByContentId) {
  PreviewReply r;
  r.html = "<p>caf\u00e9</p>";
  // Bytes 250 to 253 encode with + and /, the two characters that differ in URL-style base64, and
  // seven bytes leave one over, giving the == padding.
  r.attachments = {{"p0", "image/png", Bytes{0, 1, 2, 250, 251, 252, 253}}, {"logo", "image/png", text("L")}};
  const std::string doc = to_mhtml(r);
  EXPECT_NE(doc.find("Content-Type: multipart/related;"), std::string::npos);
  EXPECT_NE(doc.find("type=\"text/html\""), std::string::npos);
  // Parts appear in order: the page first, then its attachments.
  const auto html_at = doc.find("Content-ID: <preview>");
  const auto p0_at = doc.find("Content-ID: <p0>");
  const auto logo_at = doc.find("Content-ID: <logo>");
  ASSERT_NE(html_at, std::string::npos);
  EXPECT_LT(html_at, p0_at);
  EXPECT_LT(p0_at, logo_at);
  EXPECT_NE(doc.find("PHA+Y2Fmw6k8L3A+"), std::string::npos);  // base64 of the UTF-8 page
  EXPECT_NE(doc.find("AAEC+vv8/Q=="), std::string::npos);
  EXPECT_NE(doc.find("TA=="), std::string::npos);
  // Two more hyphens after the last boundary mark the end of the multipart body.
  EXPECT_TRUE(doc.ends_with("------=_VarnelPreview_Part_0--\r\n"));
}
