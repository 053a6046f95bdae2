// The language-model client and a page's bookkeeping, each beside its
// reference from the same run: a chat against an instant local server next
// to a bare libcurl POST of the same body, and the notes, memory and
// corrections work of one page (60 remembered pages, 300 corrections) next
// to jq rewriting the same notes file; and a word tutor lookup (prompt,
// request and reading its JSON answer) next to a bare POST of its body.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/bench_spawn.h"
#include "translate/history/corrections.h"
#include "translate/history/history.h"
#include "translate/learn.h"
#include "translate/llm/keeper.h"
#include "translate/llm/page.h"
#include "translate/store_dirs.h"
#include "translate/store_files.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace varnel;

// Set in main from the port the system picked, before any benchmark builds a URL.
unsigned short g_port = 0;
const std::string kSeries = "/bench/Series";

// Answers every request at once with one fixed chat reply.
void serve(boost::asio::ip::tcp::acceptor& acceptor) {
  // Takes one connection at a time and answers one request on each. It returns only when accept
  // fails; a request that cannot be read is dropped and its socket closed.
  for (;;) {
    boost::system::error_code ec;
    auto socket = acceptor.accept(ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) continue;
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    // The phrase "language tutor" in the body picks the tutor's answer, so the tutor prompt has to
    // contain it; otherwise the numbered chat reply goes out and BM_TutorLookup reports an error.
    // The tutor JSON comes inside a Markdown code fence, which lookup has to get past.
    res.body() = req.body().find("language tutor") != std::string::npos
                     ? R"({"choices":[{"message":{"role":"assistant","content":"```json\n{\"translation\": \"cat\", )"
                       R"(\"lemma\": \"\", \"reading\": \"neko\", \"part_of_speech\": \"noun\", \"definition\": )"
                       R"(\"The animal, said fondly.\", \"sentence_translation\": \"Look, a cat!\", \"examples\": )"
                       R"([{\"text\": \"猫が好き\", \"translation\": \"I like cats\"}], \"notes\": \"\"}\n```"}}]})"
                     : R"({"choices":[{"message":{"role":"assistant","content":"1. Hello there.\n2. Fine."}}]})";
    // Tells the client that the connection ends here, as the loop reads no second request from it.
    // prepare_payload must follow the body, since it derives Content-Length from it.
    res.keep_alive(false);
    res.prepare_payload();
    http::write(socket, res, ec);
  }
}

std::string system_text() { return translate::llm::page_system_prompt("Japanese", "English"); }
std::string user_text() { return std::string(1500, 'x'); }

void BM_LlmChat(benchmark::State& state) {
  translate::llm::Engine engine{"http://127.0.0.1:" + std::to_string(g_port), "model"};
  auto sys = system_text(), user = user_text();
  for (auto _ : state) {
    auto r = translate::llm::chat(engine, sys, user, 1000);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}

// libcurl takes any return value other than the full byte count as a write error. Without a
// callback it would print the reply to stdout.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void bare_post(benchmark::State& state, const std::string& body) {
  auto url = "http://127.0.0.1:" + std::to_string(g_port) + "/v1/chat/completions";
  for (auto _ : state) {
    // A new handle per request, so each one also pays for its set-up and a new connection; the
    // server closes after every reply anyway.
    CURL* h = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // Turns the request into a POST. libcurl keeps only the pointer, so body must live until the
    // transfer ends, and so must the header list.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("curl failed");
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
}

void BM_BareCurlPost(benchmark::State& state) {
  translate::llm::Engine engine{"http://127.0.0.1:" + std::to_string(g_port), "model"};
  // Same prompts and limit as BM_LlmChat, but the body is built once, outside the loop, so
  // building it is not charged to this side.
  bare_post(state, translate::llm::chat_body(engine, system_text(), user_text(), 1000));
}

const char* kBubble = "見て、猫だ！";

void BM_TutorLookup(benchmark::State& state) {
  learn::Request r;
  r.text = "猫";
  r.sentence = kBubble;
  r.source = "ja";
  r.target = "en";
  r.source_name = "Japanese";
  r.target_name = "English";
  r.llm = translate::llm::Engine{"http://127.0.0.1:" + std::to_string(g_port), "model"};
  for (auto _ : state) {
    auto l = learn::lookup(r);
    // "neko" appears only in the server's tutor reply, so finding it shows that the answer was
    // really parsed.
    if (!l || l->reading != "neko") state.SkipWithError(l ? "not read" : l.error().c_str());
  }
}

void BM_BareCurlTutorPost(benchmark::State& state) {
  translate::llm::Engine engine{"http://127.0.0.1:" + std::to_string(g_port), "model"};
  bare_post(state, translate::llm::chat_body(engine, learn::tutor_system_prompt("Japanese", "English"),
                                             learn::tutor_user_prompt(kBubble, "猫"), 900));
}

// What one page costs besides the request: the prompt (notes, previous
// pages, corrections), reading the reply, remembering and the keeper check.
void BM_PageBookkeeping(benchmark::State& state) {
  // Three lines for the three numbered ones in the reply. The third contains "dragon", the word
  // that the term pair and all the stored corrections use.
  std::vector<std::string> sent = {"魔法は楽しい", "Zoltraak again and again", "The dragon sleeps here"};
  std::string reply = "1. Magic is fun\n2. Zoltraak, again and again\n3. The dragon sleeps here";
  for (auto _ : state) {
    auto prompt =
        translate::llm::page_prompt(translate::llm::load(kSeries), kSeries, 3, 10, sent, {{"dragon", "Drake"}});
    benchmark::DoNotOptimize(prompt);
    auto slots = translate::llm::parse_reply(reply, sent.size());
    std::vector<std::pair<std::string, std::string>> lines;
    // Each slot is dereferenced, which relies on the fixed reply having a line for every text
    // sent. A line added to one must be added to the other.
    for (std::size_t i = 0; i < slots.size(); ++i) lines.emplace_back(sent[i], *slots[i]);
    // Every iteration stores under the same 3 and 10. The list is moved away, which is why it is
    // built anew each time.
    translate::llm::remember(kSeries, 3, 10, std::move(lines));
    // Loads the notes again, so this check works on what remember left and not on the copy used
    // for the prompt.
    benchmark::DoNotOptimize(translate::llm::unlearned(translate::llm::load(kSeries), 3));
  }
}

void BM_JqRewriteNotes(benchmark::State& state) {
  auto file = translate::llm::file_for(kSeries)->string();
  // jq writes to a second file because the shell empties the target of `>` before jq starts;
  // writing onto the notes themselves would leave nothing to read.
  auto out = file + ".jq";
  for (auto _ : state)
    if (!bench::run_all({{"sh", "-c", "jq . '" + file + "' > '" + out + "'"}})) state.SkipWithError("jq failed");
}

BENCHMARK(BM_LlmChat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TutorLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareCurlTutorPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PageBookkeeping)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JqRewriteNotes)->Unit(benchmark::kMicrosecond);

// Writes the state the bookkeeping benchmark starts from: notes with a summary, 12 characters and
// 60 remembered pages, and 300 corrections in their own file.
void make_notes() {
  translate::llm::SeriesContext notes;
  notes.summary = std::string(600, 's');
  for (int i = 0; i < 12; ++i) notes.characters.push_back({"Name " + std::to_string(i), "female", "speaks softly"});
  for (std::uint64_t p = 0; p < 60; ++p) {
    // Splits 60 pages into three groups of 20: p = 45 becomes 2 and 5. The benchmark works under
    // 3, the next group.
    translate::llm::PageMemory m{p / 20, p % 20, {}};
    for (int b = 0; b < 6; ++b)
      m.lines.emplace_back("原文のセリフ " + std::to_string(b), "A translated line of dialogue");
    notes.memory.push_back(std::move(m));
  }
  notes.learned = {0, 1, 2};
  // FILES is held while the notes are written, and then to the end of the function, over the
  // corrections too.
  base::MutexLock lock(translate::llm::FILES);
  (void)translate::llm::write(kSeries, notes);
  std::vector<translate::history::Correction> corrections;
  // The number makes each source line different, while "dragon" in all of them matches a word of
  // the page being prompted.
  for (int i = 0; i < 300; ++i)
    corrections.push_back(
        {"source line number " + std::to_string(i) + " with the dragon", "machine", "reader", 1u + i});
  // An ofstream does not create missing folders, so the directory has to exist before the file is
  // opened.
  fs::create_directories(*translate::history::series_dir(kSeries));
  std::ofstream(*translate::history::series_dir(kSeries) / "corrections.json")
      << store_files::dump(nlohmann::ordered_json(corrections));
}

}  // namespace

int main(int argc, char** argv) {
  auto data = fs::temp_directory_path() / ("varnel-llm-bench-" + std::to_string(::getpid()));
  // Both stores need their directory before make_notes, which writes through them.
  translate::llm::init(data);
  translate::history::init(data);
  make_notes();
  boost::asio::io_context io;
  // Port 0 lets the system choose a free one. The acceptor is listening as soon as it is
  // constructed, so a client that connects before the thread reaches accept waits in the queue.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  g_port = acceptor.local_endpoint().port();
  std::thread([&acceptor] { serve(acceptor); }).detach();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(data);
  // The detached thread is still using the acceptor, a local of main. Returning would destroy it
  // under that thread; _Exit ends the process without running destructors, so the directory is
  // removed by hand first.
  std::_Exit(0);
}
