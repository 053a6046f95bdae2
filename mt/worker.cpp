#include "mt/worker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <thread>
#include <variant>

#include "base/mutex.h"
#include "base/utf8.h"
#include "mt/model_dir.h"
#include "mt/text_pool.h"
#include "pemlox/engine.h"
#include "pemlox/model_files.h"
#include "shell/log.h"

namespace varnel::offline_mt {
namespace {

using Clock = std::chrono::steady_clock;

struct TranslateTexts {
  Texts texts;
  std::vector<Leg> legs;
  std::promise<Result<Texts>> reply;
};
struct ForgetEngines {
  std::optional<Leg> pair;
  std::promise<void> reply;
};
struct CachedLegs {
  std::promise<std::vector<Leg>> reply;
};
using Job = std::variant<TranslateTexts, ForgetEngines, CachedLegs>;

// An unbounded first-in first-out channel.
class Channel {
 public:
  void put(Job job) {
    {
      base::MutexLock l(mu_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }
  Job take() {
    base::MutexLock l(mu_);
    while (jobs_.empty()) ready_.wait(l);
    Job j = std::move(jobs_.front());
    jobs_.pop_front();
    return j;
  }

 private:
  base::Mutex mu_;
  base::CondVar ready_;
  std::deque<Job> jobs_ GUARDED_BY(mu_);
};

struct Entry {
  Leg leg;
  std::unique_ptr<pemlox::Engine> engine;
};

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string legs_text(const std::vector<Leg>& legs) {
  std::string s = "[";
  for (std::size_t i = 0; i < legs.size(); ++i)
    s += (i ? ", " : "") + std::string("(\"") + legs[i].source + "\", \"" + legs[i].target + "\")";
  return s + "]";
}

// The engine of `leg`, from the cache or loaded into it; or the answer
// that ends the job.
Result<const pemlox::Engine*> engine_for(std::vector<Entry>& cache, const std::filesystem::path& dir, const Leg& leg) {
  for (std::size_t i = 0; i < cache.size(); ++i) {
    if (cache[i].leg != leg) continue;
    Entry e = std::move(cache[i]);
    cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
    cache.push_back(std::move(e));
    return cache.back().engine.get();
  }
  if (cache.size() >= kEngineCacheSize) cache.erase(cache.begin());
  if (!leg_installed(dir, leg)) return fail(kNotInstalled);
  auto files = pemlox::find_model_files(dir / leg.folder());
  if (!files) return fail(kNotInstalled);
  auto start = Clock::now();
  auto loaded = pemlox::Engine::load_mmapped(files->model, files->src_vocab, files->trg_vocab);
  if (!loaded) return fail(loaded.error());
  auto engine = std::make_unique<pemlox::Engine>(std::move(*loaded));
  if (files->lex) {
    if (auto lex = pemlox::shortlist::Shortlist::load(*files->lex))
      *engine = pemlox::Engine::with_shortlist(std::move(*engine), std::move(*lex));
  }
  log_line("offline-mt", "loaded " + leg.folder() + " in " + std::to_string(ms_since(start)) + " ms");
  cache.push_back({leg, std::move(engine)});
  return cache.back().engine.get();
}

Result<Texts> run_translation(std::vector<Entry>& cache, const TranslateTexts& job) {
  auto dir = offline_mt::dir();
  if (!dir) return fail(kNotReady);
  auto start = Clock::now();
  std::vector<const pemlox::Engine*> engines;
  for (const auto& leg : job.legs) {
    auto e = engine_for(cache, *dir, leg);
    if (!e) return fail(e.error());
    engines.push_back(*e);
  }
  Texts out(job.texts.size());
  std::vector<std::string> stops(job.texts.size());
  // Longest first: the short texts fill in at the end.
  std::vector<std::size_t> order(job.texts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return job.texts[a].size() > job.texts[b].size(); });
  text_pool::run(order.size(), [&](std::size_t k) {
    const std::size_t i = order[k];
    try {
      std::string t = job.texts[i];
      for (const auto* e : engines) t = std::string(base::trim_white_space(e->translate_long(t)));
      out[i] = std::move(t);
    } catch (const std::exception& ex) {
      stops[i] = ex.what()[0] ? ex.what() : "stop";
    } catch (...) {
      stops[i] = "stop";
    }
  });
  for (const auto& s : stops) {
    if (s.empty()) continue;
    log_line("offline-mt", "a translation through " + legs_text(job.legs) + " stopped: " + s);
    return fail(kStopped);
  }
  log_line("offline-mt", std::to_string(job.texts.size()) + " texts through " + legs_text(job.legs) + " in " +
                             std::to_string(ms_since(start)) + " ms");
  return out;
}

void work(std::shared_ptr<Channel> jobs) {
  std::vector<Entry> cache;
  while (true) {
    Job job = jobs->take();
    if (auto* f = std::get_if<ForgetEngines>(&job)) {
      std::erase_if(cache, [&](const Entry& e) { return !f->pair || e.leg == *f->pair; });
      f->reply.set_value();
    } else if (auto* c = std::get_if<CachedLegs>(&job)) {
      std::vector<Leg> held;
      for (const auto& e : cache) held.push_back(e.leg);
      c->reply.set_value(std::move(held));
    } else {
      auto& t = std::get<TranslateTexts>(job);
      Result<Texts> answer = fail(kStopped);
      try {
        answer = run_translation(cache, t);
      } catch (const std::exception& ex) {
        log_line("offline-mt", std::string("a job stopped: ") + ex.what());
      }
      t.reply.set_value(std::move(answer));
    }
  }
}

// Guards the sender of the job channel; empty until the first job.
base::Guarded<std::shared_ptr<Channel>>& WORKER = *new base::Guarded<std::shared_ptr<Channel>>;

// Delivers a job, starting the thread on first use.
Result<void> send(Job job) {
  return WORKER.with([&](std::shared_ptr<Channel>& sender) -> Result<void> {
    if (!sender) {
      auto channel = std::make_shared<Channel>();
      try {
        std::thread t(work, channel);
        pthread_setname_np(t.native_handle(), "offline-mt");
        t.detach();
      } catch (const std::system_error& e) {
        log_line("offline-mt", std::string("the worker thread could not start: ") + e.what());
        return fail(kStopped);
      }
      sender = std::move(channel);
    }
    sender->put(std::move(job));
    return {};
  });
}

}  // namespace

Result<Texts> translate(const Texts& texts, std::string_view source, std::string_view target) {
  auto ls = legs(source, target);
  if (!ls) return fail(kNotInstalled);
  if (texts.empty() || ls->empty()) return texts;
  std::promise<Result<Texts>> reply;
  auto answer = reply.get_future();
  if (auto sent = send(TranslateTexts{texts, *ls, std::move(reply)}); !sent) return fail(sent.error());
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(kStopped);
  }
}

void forget_engines(const std::optional<Leg>& leg) {
  std::promise<void> reply;
  auto done = reply.get_future();
  if (!send(ForgetEngines{leg, std::move(reply)})) return;
  try {
    done.get();
  } catch (const std::future_error&) {
  }
}

std::vector<Leg> cached_legs_ForTesting() {
  std::promise<std::vector<Leg>> reply;
  auto held = reply.get_future();
  if (!send(CachedLegs{std::move(reply)})) return {};
  return held.get();
}

}  // namespace varnel::offline_mt
