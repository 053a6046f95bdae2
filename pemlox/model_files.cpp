/*
 * Picks a model's files out of a folder by the start of their names and reads whole files into
 * memory.
 */
#include "pemlox/model_files.h"

#include <cerrno>
#include <fstream>
#include <string>

#include "base/errno_text.h"
#include "base/utf8.h"

namespace varnel::pemlox {

std::optional<ModelFiles> find_model_files(const std::filesystem::path& dir) {
  std::optional<std::filesystem::path> model, vocab, src, trg, lex;
  std::error_code ec;
  // A listing error ends the loop without being reported, so an unreadable folder looks like one
  // without a model; files found before the error still count.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = base::lossy_utf8(it->path().filename().native());
    if (name.starts_with("model."))
      model = it->path();
    else if (name.starts_with("vocab."))
      vocab = it->path();
    else if (name.starts_with("srcvocab."))
      src = it->path();
    else if (name.starts_with("trgvocab."))
      trg = it->path();
    else if (name.starts_with("lex."))
      lex = it->path();
  }
  if (!model) return std::nullopt;
  // A shared vocabulary takes precedence even when separate ones are present, and a source or
  // target vocabulary alone is not enough.
  if (vocab) return ModelFiles{*model, *vocab, *vocab, lex};
  if (src && trg) return ModelFiles{*model, *src, *trg, lex};
  return std::nullopt;
}

Outcome<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return err(base::errno_text(errno));
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), {});
  if (f.bad()) return err(base::errno_text(errno));
  return b;
}

}  // namespace varnel::pemlox
