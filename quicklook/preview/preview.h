// Previews of comic archives: one HTML page with a header bar (logo, product
// name, page count) and the first 60 pages as a vertical strip, the images
// travelling as attachments addressed by "cid:" keys. to_mhtml() packs the
// reply into one self-contained file that a browser renders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quicklook/archive/comic_archive.h"

namespace varnel::quicklook {

struct Attachment {
  std::string key;           // "p0", "p1", … or "logo"
  std::string content_type;  // MIME type
  std::vector<std::uint8_t> bytes;
};

struct PreviewReply {
  std::string html;                     // UTF-8
  std::vector<Attachment> attachments;  // pages in order, then the logo
};

inline constexpr std::size_t kPreviewPageLimit = 60;

// The MIME type for a page name's extension (any case).
std::string page_content_type(const std::string& name);

// The reply for an archive with at least one page. Pages whose bytes cannot
// be read are left out but still counted. No logo: no "logo" attachment.
PreviewReply build_preview(const ComicArchive& archive, const std::optional<std::vector<std::uint8_t>>& logo);

// One multipart/related document: the HTML first, then each attachment with
// its Content-ID, all base64.
std::string to_mhtml(const PreviewReply& reply);

}  // namespace varnel::quicklook
