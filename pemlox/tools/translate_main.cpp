// pemlox-translate DIR TEXT: translates TEXT with the language-pair folder
// DIR (model., vocab. or srcvocab. and trgvocab., optional lex.) and prints
// the translation. Exit status 1 when the folder does not load, 2 when the
// model stops the translation.
#include <cstdio>
#include <iostream>

#include "pemlox/engine.h"
#include "pemlox/model_files.h"
#include "pemlox/stop.h"

using namespace varnel::pemlox;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pemlox-translate DIR TEXT\n";
    return 64;
  }
  auto files = find_model_files(argv[1]);
  if (!files) {
    std::cerr << "pemlox-translate: " << argv[1] << " holds no model with its vocabulary\n";
    return 1;
  }
  auto engine = Engine::load_mmapped(files->model, files->src_vocab, files->trg_vocab);
  if (!engine) {
    std::cerr << "pemlox-translate: " << engine.error() << "\n";
    return 1;
  }
  Engine e = std::move(*engine);
  if (files->lex) {
    auto lex = shortlist::Shortlist::load(*files->lex);
    if (lex)
      e = Engine::with_shortlist(std::move(e), std::move(*lex));
    else
      std::cerr << "pemlox-translate: shortlist not used: " << lex.error() << "\n";
  }
  try {
    std::cout << e.translate_long(argv[2]) << "\n";
  } catch (const Stop& s) {
    std::cerr << "pemlox-translate: translation stopped: " << s.what() << "\n";
    return 2;
  }
  return 0;
}
