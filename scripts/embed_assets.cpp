// Build-time tool: compress every file under a folder into one raw brotli
// stream each, in one blob, and write a C++ table {path, media type, bytes,
// size, the page's inline-script hashes} with the hash sources of every
// script, which the program serves. An HTML page with script that no hash
// can admit (an event-handler attribute, a javascript: address) fails.
//   embed_assets DIR OUT_BLOB OUT_CPP
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string mime_for(const std::string& ext) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
  };
  for (auto& [e, m] : kTypes)
    if (ext == e) return m;
  return "application/octet-stream";
}

static std::string brotli(const std::string& in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "embed_assets: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// A CSP hash source: "sha256-" and the standard Base64 of the digest.
static std::string hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

// The hash sources of a page's inline scripts; exits on script no hash admits.
static std::vector<std::string> inline_hashes(const std::string& rel, const std::string& html) {
  static const std::regex script(R"re(<script\b([^>]*)>([\s\S]*?)</script\s*>)re", std::regex::icase);
  static const std::regex has_src(R"re(\ssrc\s*=)re", std::regex::icase);
  static const std::regex handler(R"re(<[a-z][^>]*\son[a-z]+\s*=)re", std::regex::icase);
  static const std::regex js_url(R"re(=\s*["']?\s*javascript:)re", std::regex::icase);
  if (std::regex_search(html, handler) || std::regex_search(html, js_url)) {
    std::cerr << "embed_assets: " << rel << " has an event-handler attribute or a javascript: address, "
              << "which no script hash admits\n";
    std::exit(1);
  }
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    if (std::regex_search((*it)[1].str(), has_src)) continue;
    out.push_back(hash_source((*it)[2].str()));
  }
  return out;
}

static std::string escape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '"' || c == '\\') o.push_back('\\');
    o.push_back(c);
  }
  return o;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets DIR OUT_BLOB OUT_CPP\n";
    return 2;
  }
  fs::path dir = argv[1];
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::ofstream blob(argv[2], std::ios::binary);
  std::ostringstream table, scripts;
  std::size_t offset = 0, script_count = 0;
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), {});
    std::string br = brotli(data);
    blob.write(br.data(), static_cast<std::streamsize>(br.size()));
    std::string rel = "/" + fs::relative(f, dir).generic_string();
    std::string ext = f.extension().string();
    std::string page_hashes;
    if (ext == ".html")
      for (const auto& h : inline_hashes(rel, data)) page_hashes += (page_hashes.empty() ? "" : " ") + h;
    if (ext == ".js" || ext == ".mjs") {
      scripts << (script_count++ ? " " : "") << hash_source(data);
    }
    table << "    {\"" << escape(rel) << "\", \"" << mime_for(ext) << "\", {kBlob + " << offset << ", " << br.size()
          << "}, " << data.size() << ", \"" << page_hashes << "\"},\n";
    offset += br.size();
  }
  blob.close();

  std::ofstream cpp(argv[3]);
  cpp << "// Generated by embed_assets; do not edit.\n#include \"shell/assets.h\"\n\n"
      << "extern \"C\" const char varnel_ui_blob[];\n"
      << "__asm__(\".section .rodata\\n.global varnel_ui_blob\\nvarnel_ui_blob:\\n.incbin \\\""
      << escape(fs::absolute(argv[2]).string()) << "\\\"\\n.byte 0\\n.previous\\n\");\n\n"
      << "namespace varnel::assets {\nnamespace {\nconst char* const kBlob = varnel_ui_blob;\n}\n"
      << "extern const Asset kTable[];\nextern const std::size_t kTableSize;\n"
      << "const Asset kTable[] = {\n"
      << table.str() << "};\nconst std::size_t kTableSize = " << files.size() << ";\n"
      << "extern const std::string_view kScriptHashes;\n"
      << "const std::string_view kScriptHashes = \"" << scripts.str() << "\";\n}  // namespace varnel::assets\n";
  return 0;
}
