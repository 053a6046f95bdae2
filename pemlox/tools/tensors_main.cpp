// pemlox-inspect MODEL: prints a Marian model file's tensors (name, type,
// shape, bytes) and what the engine makes of it (sizes, int8 or float,
// embeddings). Exit status 1 when the file does not load.
#include <cstdio>
#include <iostream>

#include "pemlox/weights.h"

using namespace varnel::pemlox;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pemlox-inspect MODEL\n";
    return 64;
  }
  auto m = model::Model::load_mmapped(argv[1]);
  if (!m) {
    std::cerr << "pemlox-inspect: " << m.error().display() << "\n";
    return 1;
  }
  std::cout << m->items().size() << " tensors\n";
  for (const auto& it : m->items()) {
    std::string shape;
    for (auto d : it.shape()) shape += (shape.empty() ? "" : " x ") + std::to_string(d);
    std::printf("  %-40s %-9s [%s] %zu bytes\n", it.name().c_str(), dtype_display(it.dtype()), shape.c_str(),
                it.data().size());
  }
  auto w = weights::Weights::create(std::move(*m));
  if (!w) {
    std::cerr << "pemlox-inspect: not usable by the engine: " << w.error() << "\n";
    return 1;
  }
  const auto& c = w->config();
  std::printf("dim-emb %llu, heads %llu, encoder layers %llu, decoder layers %llu, ffn %llu\n",
              (unsigned long long)c.dim_emb, (unsigned long long)c.heads, (unsigned long long)c.enc_depth,
              (unsigned long long)c.dec_depth, (unsigned long long)c.dim_ffn);
  std::printf("%s model; output embedding %s: %zu rows of %zu; %zu layer norms\n", w->is_float() ? "float" : "int8",
              w->target_name().c_str(), w->rows(), w->width(), w->layer_norms().size());
  if (const auto* q = w->int8_form())
    std::printf("output activation multiplier %g, unquantization %g\n", q->qa, q->unquant);
  return 0;
}
