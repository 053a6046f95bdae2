/*
 * Builds an EPUB by writing ZIP entries in a fixed order. The head entries go first, then one loop
 * adds each page's image and its XHTML document while collecting the manifest, spine and contents
 * fragments as strings. Once the loop has ended those fragments are wrapped into the navigation
 * page and the package file, which is why both are written last. Any failed step returns at once
 * with its error.
 */
#include "tools/organize/epub_writer.h"

#include <cstdio>

#include "library/archive/zip_writer.h"
#include "library/model/names.h"
#include "library/util/path_text.h"

namespace varnel::organize {

using library::archive::ZipWriter;

namespace {

constexpr std::string_view kXmlHead = R"(<?xml version="1.0" encoding="UTF-8"?>)";

constexpr std::string_view kContainer =
    R"(<?xml version="1.0" encoding="UTF-8"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";

// At least four digits, so entry names sort in page order up to 9999: 7 gives "0007", while 12345
// keeps all its digits.
std::string page_number(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04zu", n);
  return buf;
}

// Builds the page around one image. The image path is relative to OEBPS/ but the document lives in
// OEBPS/pages/, hence the "../" in front. Both arguments go in unescaped, so they must hold no
// markup characters.
std::string page_document(const std::string& n, const std::string& image) {
  std::string out(kXmlHead);
  out += R"(<!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Page )";
  out += n;
  out +=
      "</title><style>body{margin:0;background:#000;text-align:center}img{max-width:100%;height:auto}</style>"
      "</head><body><img src=\"../";
  out += image;
  out += "\" alt=\"Page ";
  out += n;
  out += "\"/></body></html>";
  return out;
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is never escaped again: a<b & c
  // gives a&lt;b &amp; c. Bytes of multi-byte UTF-8 characters match no case and pass through.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::string> write_epub(const std::filesystem::path& path, std::string_view title, const VolumePages& pages,
                               const PercentFn& progress, unsigned threads) {
  auto created = ZipWriter::create(path);
  if (!created) return fail(created.error());
  ZipWriter& zip = **created;
  zip.set_threads(threads);
  // The EPUB container format wants this entry first and uncompressed, so that the file type can
  // be recognised near the start of the file. Each later step runs only if the one before
  // succeeded, so a single check covers all five.
  Result<void> head = zip.add_bytes("mimetype", "application/epub+zip", false);
  if (head) head = zip.add_folder("META-INF/");
  if (head) head = zip.add_bytes("META-INF/container.xml", std::string(kContainer), true);
  if (head) head = zip.add_folder("OEBPS/images/");
  if (head) head = zip.add_folder("OEBPS/pages/");
  if (!head) return fail(head.error());

  PageReader reader(pages);
  std::string items, itemrefs, nav_items;
  const std::size_t total = pages.size();
  for (std::size_t i = 0; i < total; ++i) {
    const VolumePage& page = pages.pages[i];
    const std::size_t n = i + 1;
    const std::string num = std::to_string(n);
    std::string ext = library::ext_lower(page.name);
    if (ext.empty()) ext = "jpg";
    // Only the extension of the page's own name survives: page 3 named "a.png" is stored as
    // images/page_0003.png, so duplicate or odd source names cannot clash.
    const std::string image = "images/page_" + page_number(n) + "." + ext;
    const std::string doc = "pages/page_" + page_number(n) + ".xhtml";
    // With 3 pages this gives 50, 70 and 90.
    auto percent = static_cast<std::uint32_t>(30 + 60 * n / total);
    if (auto r = zip.add(
            "OEBPS/" + image, [&reader, &page] { return reader.read(page); }, true);
        !r)
      return fail(r.error());
    // The closure owns its text, because the writer may call it after this iteration's locals are
    // gone. Only this second entry carries the progress callback, so a page counts once, after its
    // image was added.
    if (auto r = zip.add(
            "OEBPS/" + doc, [text = page_document(num, image)]() -> Result<std::string> { return text; }, true,
            [&progress, percent] { progress(percent); });
        !r)
      return fail(r.error());
    // The ids tie the package together: the "p" id given here is what the spine's idref below
    // refers to, so both must use the same unpadded number.
    items += "<item id=\"img" + num + "\" href=\"" + image + "\" media-type=\"" + library::mime_for_name(page.name) +
             "\"/><item id=\"p" + num + "\" href=\"" + doc + "\" media-type=\"application/xhtml+xml\"/>";
    itemrefs += "<itemref idref=\"p" + num + "\"/>";
    nav_items += "<li><a href=\"" + doc + "\">Page " + num + "</a></li>";
  }

  std::string nav(kXmlHead);
  nav += R"(<!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">)"
         R"(<head><title>Contents</title></head><body><nav epub:type="toc" id="toc"><ol>)";
  nav += nav_items;
  nav += "</ol></nav></body></html>";

  std::string opf(kXmlHead);
  opf += R"(<package version="3.0" unique-identifier="bookid" xmlns="http://www.idpf.org/2007/opf">)"
         R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="bookid">urn:uuid:)";
  opf += library::slugify(title);
  opf += "</dc:identifier><dc:title>";
  // The title is free text from the caller and needs escaping.
  opf += escape_xml(title);
  opf += "</dc:title><dc:language>en</dc:language><meta property=\"dcterms:modified\">";
  opf += kEpubModified;
  opf +=
      R"(</meta></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>)";
  opf += items;
  opf += "</manifest><spine>";
  // The spine sets the reading order, which is the order the loop added the pages.
  opf += itemrefs;
  opf += "</spine></package>";

  if (auto r = zip.add_bytes("OEBPS/nav.xhtml", std::move(nav), true); !r) return fail(r.error());
  if (auto r = zip.add_bytes("OEBPS/content.opf", std::move(opf), true); !r) return fail(r.error());
  // Called before 99 is reported, so a failure to complete the archive is returned instead.
  if (auto r = zip.finish(); !r) return fail(r.error());
  progress(99);
  return library::path_text(path);
}

}  // namespace varnel::organize
