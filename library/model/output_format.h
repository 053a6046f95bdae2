// The formats organized volumes are written in.
//
// Four members in a fixed order (also their numeric value 0-3): CBZ, CBR,
// EPUB and PDF. CBR is parsed and recognised on disk but never written.
// Each has its extension ("cbz"), its label as the library reports it
// ("CBZ") and its output folder inside a series ("volumes cbz"). Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace varnel::library {

class OutputFormat {
 public:
  enum Kind : std::uint8_t { Cbz = 0, Cbr = 1, Epub = 2, Pdf = 3 };
  static constexpr Kind kAll[] = {Cbz, Cbr, Epub, Pdf};

  constexpr OutputFormat(Kind k) : kind_(k) {}

  // Trims white space, lower-cases ASCII letters and accepts "cbz", "cbr",
  // "epub", "pdf" with or without a leading dot. Anything else fails with
  // "Unsupported output format: {}" holding the trimmed, lower-cased text.
  static Result<OutputFormat> parse(std::string_view text);
  // The format whose extension is `ext` (lower-cased, no dot), if any.
  static std::optional<OutputFormat> from_extension(std::string_view ext);

  constexpr Kind kind() const { return kind_; }
  std::string_view extension() const;
  std::string_view label() const;
  // "volumes " followed by the extension.
  std::string output_dir_name() const;

  friend constexpr bool operator==(OutputFormat a, OutputFormat b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

}  // namespace varnel::library
