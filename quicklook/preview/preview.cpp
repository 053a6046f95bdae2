/*
 * Builds the preview page from an archive and packs it as a MIME document. build_preview()
 * extracts the leading pages, and for each one stores an attachment and adds an img tag under the
 * same key. to_mhtml() then writes the HTML and the attachments as base64 parts whose IDs are
 * those keys, which is how the cid: links in the page find their images.
 */
#include "quicklook/preview/preview.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace varnel::quicklook {

namespace {

// Stops inside the open span of the header bar: build_preview() must add the page count and the
// closing tags straight after it.
constexpr std::string_view kTemplate =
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

// Cannot turn up inside a part body, because base64 uses neither hyphens nor underscores.
constexpr std::string_view kBoundary = "----=_VarnelPreview_Part_0";

// Three bytes become four characters: M, a, n form 0x4D616E, whose 6-bit groups 19, 22, 5, 46 give
// TWFu. put() breaks the line after 76 characters.
void append_base64(std::string& out, const std::vector<std::uint8_t>& in) {
  static constexpr char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t line = 0;
  auto put = [&](char c) {
    out += c;
    if (++line == 76) {
      out += "\r\n";
      line = 0;
    }
  };
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    put(tab[(v >> 18) & 63]);
    put(tab[(v >> 12) & 63]);
    put(tab[(v >> 6) & 63]);
    put(tab[v & 63]);
  }
  // One or two bytes left over are padded to a full group: a single M gives TQ==, two bytes give
  // three characters and one equals sign.
  if (const std::size_t rest = in.size() - i) {
    const unsigned v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    put(tab[(v >> 18) & 63]);
    put(tab[(v >> 12) & 63]);
    put(rest == 2 ? tab[(v >> 6) & 63] : '=');
    put('=');
  }
  // A line filled to 76 already has its break, so only a partial line needs one.
  if (line) out += "\r\n";
}

}  // namespace

std::string page_content_type(const std::string& name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> types = {{
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"heic", "image/heic"},
  }};
  std::string_view base = name;
  // Folders go first, so the dot in v1.5/page is not taken for the start of an extension.
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  auto dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(base.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [e, type] : types)
      if (ext == e) return std::string(type);
  }
  return "image/*";
}

PreviewReply build_preview(const ComicArchive& archive, const std::optional<std::vector<std::uint8_t>>& logo) {
  const auto& pages = archive.pages();
  const std::size_t total = pages.size();
  PreviewReply reply;
  std::string strip;
  for (std::size_t i = 0; i < std::min(total, kPreviewPageLimit); ++i) {
    auto bytes = archive.bytes(pages[i]);
    if (!bytes) continue;
    // The key uses the page's index, not a running count, so an unreadable page 1 leaves p0
    // followed by p2.
    const std::string key = "p" + std::to_string(i);
    reply.attachments.push_back({key, page_content_type(pages[i].name), std::move(*bytes)});
    strip += "<img src=\"cid:" + key + "\" loading=\"lazy\">\n";
  }
  if (logo) reply.attachments.push_back({"logo", "image/png", *logo});

  std::string more;
  if (total > kPreviewPageLimit) {
    more = "<p class=\"more\">Showing " + std::to_string(kPreviewPageLimit) + " of " + std::to_string(total) +
           " pages \u2014 open in Varnel to read the rest.</p>";
  }
  // The spare 64 cover 35 characters of tags and up to 20 digits of page count.
  reply.html.reserve(kTemplate.size() + strip.size() + more.size() + 64);
  reply.html += kTemplate;
  reply.html += std::to_string(total);
  reply.html += " pages</span></div>\n";
  reply.html += strip;
  reply.html += more;
  reply.html += "\n</body></html>";
  return reply;
}

std::string to_mhtml(const PreviewReply& reply) {
  // Only a reservation: too low a figure costs a reallocation, not correctness.
  std::size_t estimate = reply.html.size() * 4 / 3 + 1024;
  for (const auto& a : reply.attachments) estimate += a.bytes.size() * 4 / 3 + a.bytes.size() / 38 + 256;
  std::string out;
  out.reserve(estimate);
  out += "From: <Saved by Varnel>\r\n";
  out += "Subject: Varnel preview\r\n";
  out += "Snapshot-Content-Location: cid:preview\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"";
  out += kBoundary;
  out += "\"\r\n\r\n";

  // The id goes out twice, bare in Content-ID and as a cid: address in Content-Location. The blank
  // line after the headers is what separates them from the body.
  auto part = [&](std::string_view type, std::string_view id, const std::vector<std::uint8_t>& body) {
    out += "--";
    out += kBoundary;
    out += "\r\nContent-Type: ";
    out += type;
    out += "\r\nContent-ID: <";
    out += id;
    out += ">\r\nContent-Transfer-Encoding: base64\r\nContent-Location: cid:";
    out += id;
    out += "\r\n\r\n";
    append_base64(out, body);
    out += "\r\n";
  };
  part("text/html; charset=utf-8", "preview", std::vector<std::uint8_t>(reply.html.begin(), reply.html.end()));
  for (const auto& a : reply.attachments) part(a.content_type, a.key, a.bytes);
  // The two trailing hyphens mark the end of the whole document, unlike the separators before each
  // part.
  out += "--";
  out += kBoundary;
  out += "--\r\n";
  return out;
}

}  // namespace varnel::quicklook
