/*
 * Turns text into an output format and a format back into its extension, label and folder name,
 * with the enum value as the index into both string tables.
 */
#include "library/model/output_format.h"

#include "library/model/folders.h"
#include "library/model/names.h"

namespace varnel::library {

Result<OutputFormat> OutputFormat::parse(std::string_view text) {
  std::string t = ascii_lower(trim_white_space(text));
  std::string_view bare(t);
  // One dot at most is dropped, so ".cbz" parses and "..cbz" fails, and the failure text keeps the
  // dot that was typed.
  if (bare.starts_with('.')) bare.remove_prefix(1);
  if (auto f = from_extension(bare)) return *f;
  return fail("Unsupported output format: " + t);
}

std::optional<OutputFormat> OutputFormat::from_extension(std::string_view ext) {
  for (auto k : kAll)
    if (OutputFormat(k).extension() == ext) return OutputFormat(k);
  return std::nullopt;
}

std::string_view OutputFormat::extension() const {
  static constexpr std::string_view kExt[] = {"cbz", "cbr", "epub", "pdf"};
  return kExt[kind_];
}

std::string_view OutputFormat::label() const {
  static constexpr std::string_view kLabel[] = {"CBZ", "CBR", "EPUB", "PDF"};
  return kLabel[kind_];
}

std::string OutputFormat::output_dir_name() const { return "volumes " + std::string(extension()); }

}  // namespace varnel::library
