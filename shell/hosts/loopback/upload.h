// Images the page hands the loopback host (a browser has no path for a file
// the user picked): the bytes of one JPEG, PNG, WebP, GIF or BMP image are
// checked to be one (whatever type the browser guessed from its name) and
// written to a private folder of this run, whose path the page then uses as
// if the user had chosen it. The folder goes with the Uploads object. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "shell/result.h"

namespace varnel::loopback {

inline constexpr std::size_t kUploadLimit = 32u << 20;

// The file extension of the image the bytes start as, when `content_type`
// names one of the five (or no type); empty for anything else.
std::string image_extension(std::string_view content_type, std::string_view bytes);

class Uploads {
 public:
  Uploads() = default;
  ~Uploads();
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  // The path of the saved image, or the sentence to show.
  Result<std::filesystem::path> save(std::string_view content_type, std::string_view bytes);

 private:
  base::Mutex mu_;
  std::filesystem::path dir_ GUARDED_BY(mu_);  // made on the first upload
  unsigned serial_ GUARDED_BY(mu_) = 0;
};

}  // namespace varnel::loopback
