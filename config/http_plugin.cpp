/*
 * Carries a page's HTTP requests as numbered entries: one call opens an entry, another sends it,
 * and later calls take the body piece by piece or cancel it. The answer travels one of two ways: a
 * worker thread runs the transfer and queues the body for the reading calls, or relay runs it on
 * the caller's thread and hands each piece straight on. Both claim the entry by moving its stage
 * from Started to Sending, so it goes out once. The plug-in's mutex guards the table, jobs and
 * idle connections, while an entry's own mutex guards its stage and queue. The functions at the
 * end map JSON commands onto these calls.
 */
#include "config/http_plugin.h"

#include <pthread.h>

#include <algorithm>
#include <boost/url.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "config/permissions.h"
#include "shell/config.h"

namespace varnel::app_config {

namespace {

using Clock = std::chrono::steady_clock;

// Head means the body may still be arriving. Ended and Failed speak of the transfer alone: pieces
// can still be queued then, so a reader drains the queue before it reports the end or the error.
enum class Stage { Started, Sending, Head, Ended, Failed };

// One request; its worker thread and the callers meet under `mu`.
struct Pending {
  net::ClientRequest request;
  // The client gets this flag's address for the length of a transfer, so whoever runs one must
  // hold the entry until send returns. It is atomic because a cancelling call sets it while the
  // transfer runs.
  std::atomic<bool> cancel{false};
  std::mutex mu;
  std::condition_variable cv;
  Stage stage = Stage::Started;
  FetchHead head;
  std::string error;
  std::deque<std::string> chunks;
  // Bytes now in chunks. It must change with the deque, since on_chunk waits on this figure for
  // room and read_ready waits on it for enough data.
  std::size_t queued = 0;
  std::size_t wanted = 0;  // a waiting read_ready's size, 0: none
  // Ends the body alone: on_chunk refuses the next piece, and a transfer waiting for room wakes
  // and gives up.
  bool body_cancelled = false;
  // When the page last called for it, and how many of its calls run now:
  // a request the page leaves alone past the idle deadline is dropped.
  Clock::time_point touched = Clock::now();
  int calls = 0;
};

std::string refused(const std::string& url) { return "Varnel's HTTP client may not reach " + shown_url(url) + "."; }

// Headers that frame the message on the wire: the client sets them, a
// page may not (a page's own fetch may not either).
bool framing_header(std::string_view name) {
  static constexpr std::string_view kFraming[] = {
      "host", "content-length", "transfer-encoding", "connection", "keep-alive", "upgrade", "te", "trailer", "expect"};
  std::string lower(name);
  // Header names are case-insensitive, so "Host" and "HOST" must both match the list. The cast
  // matters because tolower is undefined for negative char values.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(std::begin(kFraming), std::end(kFraming), lower) != std::end(kFraming);
}

// Why the page's request may not be sent, naming the field, or "".
std::string request_refusal(const FetchRequest& r) {
  // An empty method is checked as GET because start sends it as GET.
  if (std::string fault = net::request_fault(r.method.empty() ? "GET" : r.method, r.headers); !fault.empty())
    return fault;
  for (const auto& [name, value] : r.headers)
    if (framing_header(name)) return "The request's header " + name + " is set by Varnel's HTTP client, not the page.";
  return {};
}

}  // namespace

// Held by shared_ptr: workers own a share, so a worker that outlasts the plug-in still finds its
// mutex and queues, while the sweeper holds a weak one and goes away with it.
struct HttpPlugin::Impl {
  std::vector<std::string> allow;
  FetchLimits limits;
  std::mutex mu;
  bool sweeping = false;  // a sweeper thread runs
  // Worker threads, kept a while after their last request so a run of
  // requests starts no thread each. Each is joined once it has returned, and
  // the plug-in's end waits for them, so none is still tearing down its
  // connection while the process exits.
  std::condition_variable work_cv;
  std::deque<std::function<void()>> jobs;
  int idle_workers = 0;
  std::vector<std::thread> workers;
  // A worker adds its id as its last act under mu and never takes mu again, which is why
  // reap_locked may join it with mu held.
  std::vector<std::thread::id> returned;
  std::condition_variable returned_cv;
  bool stopping = false;
  // Ids start at 1 and only rise, so 0 names no request and a late call with an old id cannot
  // reach a newer one.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
  std::vector<net::HttpClient> idle;  // kept-alive connections

  // The request, counted as in use by the page until the Use ends.
  struct Use {
    Impl* impl = nullptr;
    std::shared_ptr<Pending> p;
    Use(Impl* i, std::shared_ptr<Pending> q) : impl(i), p(std::move(q)) {}
    Use(const Use&) = delete;
    ~Use() {
      if (!p) return;
      // Takes the plug-in's mutex, so a Use must never end while its holder has that mutex locked.
      std::lock_guard lock(impl->mu);
      --p->calls;
      p->touched = Clock::now();
    }
    Pending* operator->() const { return p.get(); }
    explicit operator bool() const { return p != nullptr; }
  };
  Use find(std::uint64_t rid) {
    std::lock_guard lock(mu);
    auto it = pending.find(rid);
    if (it == pending.end()) return Use(this, nullptr);
    // Counted under the same lock that sweep_locked needs, so the entry cannot be swept between
    // being found and being marked in use.
    ++it->second->calls;
    // Use cannot be copied and is built directly in the caller's variable; a temporary ending here
    // would lock mu a second time and undo the count.
    return Use(this, it->second);
  }

  // Drops the requests the page has left alone past the idle deadline.
  void sweep_locked() {
    const auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      auto& p = it->second;
      if (p->calls > 0 || now - p->touched < limits.idle) {
        ++it;
        continue;
      }
      {
        std::lock_guard lock(p->mu);
        // Both flags are needed with the wake-up: cancel reaches the client in mid-transfer, and
        // the notify frees a worker that sits in on_chunk waiting for room.
        p->cancel = true;
        p->body_cancelled = true;
        p->chunks.clear();
        p->queued = 0;
        p->cv.notify_all();
      }
      // The inner block has released the entry's mutex by now, as erasing may destroy it. A worker
      // still running keeps the entry alive through its own shared_ptr.
      it = pending.erase(it);
    }
  }
  // Keeps a sweeper running while requests are open.
  void watch_locked(const std::shared_ptr<Impl>& self) {
    if (sweeping) return;
    sweeping = true;
    // A quarter of the idle deadline, held between 10 ms and 1 s: a deadline of 60 s gives 15 s,
    // cut to 1 s. The lower bound keeps a tiny deadline from making the loop spin.
    const auto step = std::max<std::chrono::milliseconds>(
        std::min<std::chrono::milliseconds>(limits.idle / 4, std::chrono::seconds(1)), std::chrono::milliseconds(10));
    std::thread([weak = std::weak_ptr<Impl>(self), step] {
      for (;;) {
        std::this_thread::sleep_for(step);
        auto impl = weak.lock();
        if (!impl) return;
        std::lock_guard lock(impl->mu);
        impl->sweep_locked();
        // The flag is cleared under mu in the same step that finds the table empty, so a start
        // that comes next sees it false and launches a new sweeper.
        if (impl->pending.empty() || impl->stopping) {
          impl->sweeping = false;
          return;
        }
      }
    }).detach();
  }
  void forget(std::uint64_t rid) {
    std::lock_guard lock(mu);
    pending.erase(rid);
  }

  Result<net::HttpClient> take_client() {
    {
      std::lock_guard lock(mu);
      // Any idle client will do, as all are made from the same limits and allow list, which are
      // set once in the constructor.
      if (!idle.empty()) {
        net::HttpClient c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    net::ClientOptions o;
    o.redirects = net::Redirects::Any;
    // A token POST never goes on as a GET, and a site that moved off the
    // allow list shows the page its 3xx: the page says the site moved.
    o.keep_method = true;
    o.answer_refused_hops = true;
    o.cap = limits.cap;
    o.buffer = 64u << 10;
    // The client gets its own copy of the patterns, so the callback does not depend on Impl.
    o.allow = [patterns = allow](const std::string& url) { return allowed(url, patterns); };
    return net::http_client(std::move(o));
  }
  void give_back(net::HttpClient c) {
    std::lock_guard lock(mu);
    if (idle.size() < 8) idle.push_back(std::move(c));
  }

  void post(std::shared_ptr<Impl> self, std::function<void()> job) {
    std::lock_guard lock(mu);
    jobs.push_back(std::move(job));
    if (idle_workers > 0) {
      work_cv.notify_one();
      return;
    }
    reap_locked();
    workers.emplace_back([self, impl = self.get()] {
      pthread_setname_np(pthread_self(), kWorkerName);
      std::unique_lock lock(impl->mu);
      for (;;) {
        ++impl->idle_workers;
        bool got = impl->work_cv.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return !impl->jobs.empty() || impl->stopping; });
        --impl->idle_workers;
        // Leaves after 30 s without a job, or on stopping once the queue is empty. Jobs queued
        // before the stop are still taken, so a send waiting on one gets its result.
        if (!got || impl->jobs.empty()) break;
        auto next = std::move(impl->jobs.front());
        impl->jobs.pop_front();
        // The job runs unlocked: run takes this mutex itself in take_client and give_back, and
        // other requests must go on meanwhile.
        lock.unlock();
        next();
        next = nullptr;  // the job's hold on its request ends here
        lock.lock();
      }
      impl->returned.push_back(std::this_thread::get_id());
      impl->returned_cv.notify_all();
    });
  }
  // Joins the workers that have returned.
  void reap_locked() {
    for (auto id : returned) {
      auto it = std::find_if(workers.begin(), workers.end(), [&](const std::thread& t) { return t.get_id() == id; });
      if (it == workers.end()) continue;
      it->join();
      workers.erase(it);
    }
    returned.clear();
  }

  // The worker: sends, hands the head over, then queues the body.
  static void run(std::shared_ptr<Impl> self, std::shared_ptr<Pending> p) {
    auto client = self->take_client();
    if (!client) {
      std::lock_guard lock(p->mu);
      // Each way out of run must leave the Sending stage and notify, because HttpPlugin::send
      // waits for that without a deadline.
      p->stage = Stage::Failed;
      p->error = client.error();
      p->cv.notify_all();
      return;
    }
    p->request.cancel = &p->cancel;
    // The callbacks capture p by reference. A shared_ptr copy stored inside the entry's own
    // request would be a cycle that never frees the entry; the parameter outlives the send below.
    p->request.on_head = [&p](const net::Reply& r) {
      std::lock_guard lock(p->mu);
      p->head.status = r.status;
      p->head.status_text = std::string(net::reason_phrase(r.status));
      p->head.headers = r.headers;
      p->head.url = r.url;
      p->stage = Stage::Head;
      p->cv.notify_all();
      return true;
    };
    // Blocking here is what slows the transfer to the reader's pace. The check is made before the
    // piece is added, so the queue may pass kQueued by up to one piece.
    p->request.on_chunk = [&p, idle = self->limits.idle](std::string_view chunk) {
      std::unique_lock lock(p->mu);
      // A body nobody reads for the idle deadline is dropped.
      bool room =
          p->cv.wait_for(lock, idle, [&] { return p->queued < kQueued || p->body_cancelled || p->cancel.load(); });
      if (!room || p->body_cancelled || p->cancel.load()) return false;
      // Small pieces join the last one; a reader waits only on an empty queue.
      bool was_empty = p->chunks.empty();
      // A last piece under 256 KB takes the whole new chunk: 200 KB plus 100 KB becomes one piece
      // of 300 KB, and the chunk after that starts a new one.
      if (!was_empty && p->chunks.back().size() < (256u << 10))
        p->chunks.back().append(chunk);
      else
        p->chunks.emplace_back(chunk);
      p->queued += chunk.size();
      // Wakes readers just when they can go on: read_body needs a non-empty queue, read_ready
      // needs its wanted bytes.
      if (was_empty || (p->wanted && p->queued >= p->wanted)) p->cv.notify_all();
      return true;
    };
    auto out = client->send(p->request);
    bool ok = std::holds_alternative<net::Reply>(out);
    {
      std::lock_guard lock(p->mu);
      if (ok) {
        if (p->stage != Stage::Head) {  // a body-less answer without on_head
          const auto& r = std::get<net::Reply>(out);
          p->head.status = r.status;
          p->head.status_text = std::string(net::reason_phrase(r.status));
          p->head.headers = r.headers;
          p->head.url = r.url;
        }
        p->stage = Stage::Ended;
      } else {
        const auto& e = std::get<net::Error>(out);
        p->error = e.kind == net::FailureKind::Cancelled ? "The request was cancelled." : e.message;
        p->stage = Stage::Failed;
      }
      p->cv.notify_all();
    }
    // A client goes back to the pool after a completed transfer; after a failure or a cancel it is
    // destroyed with its connection.
    if (ok) self->give_back(std::move(*client));
  }
};

HttpPlugin::HttpPlugin(std::vector<std::string> allow, FetchLimits limits) : impl_(std::make_shared<Impl>()) {
  impl_->allow = std::move(allow);
  impl_->limits = limits;
}

HttpPlugin::~HttpPlugin() {
  std::unique_lock lock(impl_->mu);
  impl_->stopping = true;
  impl_->work_cv.notify_all();
  for (auto& [rid, p] : impl_->pending) {
    std::lock_guard request_lock(p->mu);
    p->cancel = true;
    p->body_cancelled = true;
    p->cv.notify_all();
  }
  // Cancelled transfers end at their next progress call; a worker stuck
  // past that is left to the process's end rather than hang it.
  impl_->returned_cv.wait_for(lock, std::chrono::seconds(5),
                              [&] { return impl_->returned.size() == impl_->workers.size(); });
  impl_->reap_locked();
  // Destroying a std::thread that is still joinable ends the process, so the stuck ones are let
  // go. They keep Impl alive through their own share.
  for (auto& t : impl_->workers) t.detach();
  impl_->workers.clear();
}

Result<std::uint64_t> HttpPlugin::start(FetchRequest request) {
  // The normalized address is both the one checked against the allow list and the one sent, so the
  // two cannot differ.
  auto url = normalized_url(request.url);
  if (!url || !allowed(*url, impl_->allow)) return fail(refused(request.url));
  if (std::string why = request_refusal(request); !why.empty()) return fail(why);
  auto p = std::make_shared<Pending>();
  p->request.method = request.method.empty() ? "GET" : request.method;
  p->request.url = *url;
  p->request.headers = std::move(request.headers);
  p->request.body = std::move(request.body);
  std::lock_guard lock(impl_->mu);
  // Sweeping first keeps abandoned requests from counting against the limit on open ones.
  impl_->sweep_locked();
  if (impl_->pending.size() >= impl_->limits.open)
    return fail("The page has too many requests open at once; try again when one has ended.");
  std::uint64_t rid = impl_->next_id++;
  impl_->pending.emplace(rid, std::move(p));
  impl_->watch_locked(impl_);
  return rid;
}

Result<FetchHead> HttpPlugin::send(std::uint64_t rid) {
  auto p = impl_->find(rid);
  if (!p) return fail("That request is no longer open.");
  {
    std::lock_guard lock(p->mu);
    if (p->stage != Stage::Started) return fail("That request was sent already.");
    p->stage = Stage::Sending;
  }
  // The job takes its own shared_ptr to the entry, so the transfer can finish even after the entry
  // has left the table.
  impl_->post(impl_, [impl = impl_, p = p.p] { Impl::run(impl, p); });
  std::unique_lock lock(p->mu);
  p->cv.wait(lock, [&] { return p->stage != Stage::Sending; });
  if (p->stage == Stage::Failed) {
    std::string error = p->error;
    // Unlocked first because forget takes the plug-in's mutex, and sweep_locked takes an entry's
    // mutex while holding that one; keeping this lock could deadlock.
    lock.unlock();
    impl_->forget(rid);
    return fail(error);
  }
  return p->head;
}

// Waits for at least one piece and returns it whole, even when it is larger than max; max limits
// what is joined to it. With max 100 and pieces of 60, 30 and 20 bytes it returns 90 and leaves
// 20. An empty string means the body has ended, and the request is then forgotten.
Result<std::string> HttpPlugin::read_body(std::uint64_t rid, std::size_t max) {
  auto p = impl_->find(rid);
  if (!p) return fail("That request is no longer open.");
  std::unique_lock lock(p->mu);
  if (p->stage == Stage::Started || p->stage == Stage::Sending) return fail("That request has no answer yet.");
  p->cv.wait(lock, [&] { return !p->chunks.empty() || p->stage == Stage::Ended || p->stage == Stage::Failed; });
  if (p->chunks.empty()) {
    bool failed = p->stage == Stage::Failed;
    std::string error = p->error;
    lock.unlock();
    impl_->forget(rid);
    if (failed) return fail(error);
    return std::string();
  }
  std::string out = std::move(p->chunks.front());
  p->chunks.pop_front();
  while (!p->chunks.empty() && out.size() + p->chunks.front().size() <= max) {
    out += p->chunks.front();
    p->chunks.pop_front();
  }
  p->queued -= std::min(p->queued, out.size());
  // Wakes a transfer that waits in on_chunk for room.
  p->cv.notify_all();
  return out;
}

// Gives what has arrived within the wait, perhaps nothing; running out of time is no error. After
// a failed transfer ended stays false and the entry stays open, so the next read_body reports the
// failure.
Result<HttpPlugin::Piece> HttpPlugin::read_ready(std::uint64_t rid, std::size_t max, std::chrono::milliseconds wait) {
  auto p = impl_->find(rid);
  if (!p) return fail("That request is no longer open.");
  std::unique_lock lock(p->mu);
  if (p->stage == Stage::Started || p->stage == Stage::Sending) return fail("That request has no answer yet.");
  // At least 1, since 0 in wanted means that no reader waits.
  p->wanted = std::max<std::size_t>(max, 1);
  p->cv.wait_for(lock, wait,
                 [&] { return p->queued >= p->wanted || p->stage == Stage::Ended || p->stage == Stage::Failed; });
  p->wanted = 0;
  Piece out;
  while (!p->chunks.empty() && (out.bytes.empty() || out.bytes.size() + p->chunks.front().size() <= max)) {
    out.bytes += p->chunks.front();
    p->chunks.pop_front();
  }
  p->queued -= std::min(p->queued, out.bytes.size());
  out.ended = p->chunks.empty() && p->stage == Stage::Ended;
  p->cv.notify_all();
  lock.unlock();
  if (out.ended) impl_->forget(rid);
  return out;
}

void HttpPlugin::cancel(std::uint64_t rid) {
  if (auto p = impl_->find(rid)) {
    std::lock_guard lock(p->mu);
    p->cancel = true;
    p->cv.notify_all();
    // A send that found the entry before it was forgotten now sees a stage other than Started and
    // refuses, so a cancelled request is not sent.
    if (p->stage == Stage::Started) p->stage = Stage::Failed;
  }
  impl_->forget(rid);
}

void HttpPlugin::cancel_body(std::uint64_t rid) {
  if (auto p = impl_->find(rid)) {
    std::lock_guard lock(p->mu);
    p->body_cancelled = true;
    p->chunks.clear();
    p->queued = 0;
    p->cv.notify_all();
  }
  impl_->forget(rid);
}

// Runs the transfer on the caller's thread without the queue: the head and each piece go straight
// to the callbacks, whose false return stops it. The call returns once the transfer is over.
Result<void> HttpPlugin::relay(std::uint64_t rid, const Relay& to) {
  auto p = impl_->find(rid);
  if (!p) return fail("That request is no longer open.");
  {
    std::lock_guard lock(p->mu);
    if (p->stage != Stage::Started) return fail("That request was sent already.");
    p->stage = Stage::Sending;
  }
  // Removes the entry on each way out, early failures included, so a relayed request cannot be
  // read or sent again.
  struct Forget {
    Impl* impl;
    std::uint64_t rid;
    ~Forget() { impl->forget(rid); }
  } forget{impl_.get(), rid};
  auto client = impl_->take_client();
  if (!client) return fail(client.error());
  p->request.cancel = &p->cancel;
  p->request.on_head = [&](const net::Reply& r) {
    // The callback runs outside the entry's lock, so a slow receiver does not hold up a cancel.
    FetchHead head{r.status, std::string(net::reason_phrase(r.status)), r.headers, r.url};
    {
      std::lock_guard lock(p->mu);
      p->stage = Stage::Head;
    }
    return to.head(head);
  };
  p->request.on_chunk = [&](std::string_view chunk) { return !p->body_cancelled && to.piece(chunk); };
  p->request.on_wait = to.wait;
  auto out = client->send(p->request);
  if (auto* e = std::get_if<net::Error>(&out))
    return fail(e->kind == net::FailureKind::Cancelled ? "The request was cancelled." : e->message);
  std::lock_guard lock(p->mu);
  if (p->stage != Stage::Head) {  // a body-less answer without on_head
    const auto& r = std::get<net::Reply>(out);
    if (!to.head({r.status, std::string(net::reason_phrase(r.status)), r.headers, r.url}))
      return fail("The request was cancelled.");
  }
  p->stage = Stage::Ended;
  impl_->give_back(std::move(*client));
  return {};
}

HttpPlugin& http_plugin() {
  // Built on the first call, with the allow list the configuration holds at that moment.
  static HttpPlugin plugin(config().http_allow);
  return plugin;
}

namespace {

using ojson = nlohmann::ordered_json;

// A missing, negative or non-integer id becomes 0, which the plug-in answers as a request no
// longer open.
std::uint64_t rid_of(const ojson& args) {
  auto it = args.find("rid");
  return it != args.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

Result<FetchRequest> fetch_request(const ojson& args) {
  FetchRequest r;
  auto str = [&](const char* key) -> std::string {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  r.url = str("url");
  if (r.url.empty()) return fail("A request needs an address.");
  r.method = str("method");
  // Headers come as an object or as an array of pairs; the array can repeat a name. Entries that
  // are not strings are skipped without an error.
  if (auto h = args.find("headers"); h != args.end()) {
    if (h->is_object()) {
      for (auto& [k, v] : h->items())
        if (v.is_string()) r.headers.emplace_back(k, v.get<std::string>());
    } else if (h->is_array()) {
      for (const auto& pair : *h)
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          r.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  // A string in bodyBase64 wins over body, and bad Base64 refuses the request instead of sending
  // it without a body.
  if (auto b = args.find("bodyBase64"); b != args.end() && b->is_string()) {
    auto bytes = base::base64_decode(b->get<std::string>());
    if (!bytes) return fail("The request's body is not Base64.");
    r.body = std::move(*bytes);
  } else {
    r.body = str("body");
  }
  return r;
}

bool flag(const ojson& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// How long a send waits after the head for the body of a short answer, and
// how much of it goes with the head.
constexpr std::chrono::milliseconds kBodyWait{20};
constexpr std::size_t kBodyWithHead = HttpPlugin::kQueued;

// Statuses whose answer has no body to read.
bool null_body(long status) { return status == 101 || status == 204 || status == 205 || status == 304; }

void put_head(ojson& out, const FetchHead& head) {
  // Pairs in an array keep the order and any repeated names, such as several set-cookie headers,
  // which an object would merge.
  ojson headers = ojson::array();
  for (const auto& [k, v] : head.headers) headers.push_back({k, v});
  out["status"] = head.status;
  out["statusText"] = head.status_text;
  out["headers"] = std::move(headers);
  out["url"] = head.url;
}

std::string reply_line(const char* key, ojson value) {
  ojson reply{{key, std::move(value)}};
  // Invalid UTF-8, which a header may hold, is replaced instead of making dump throw. JSON escapes
  // line breaks inside strings, so the first newline ends the object and raw body bytes can follow
  // it.
  std::string line = reply.dump(-1, ' ', false, ojson::error_handler_t::replace);
  line += '\n';
  return line;
}

// A body piece as Base64 text in the answer, or as it is into `raw`.
void put_piece(ojson& out, std::string bytes, std::optional<std::string>* raw) {
  if (raw)
    raw->emplace(std::move(bytes));
  else
    out["chunk"] = base::base64_encode(bytes);
}

// fetch_send's answer, into `out`, with what of the body is there when asked.
Result<void> send_into(HttpPlugin& plugin, std::uint64_t rid, bool with_body, ojson& out,
                       std::optional<std::string>* raw) {
  auto head = plugin.send(rid);
  if (!head) return fail(head.error());
  put_head(out, *head);
  if (!with_body || null_body(head->status)) return {};
  auto piece = plugin.read_ready(rid, kBodyWithHead, kBodyWait);
  // The head is already in the answer, so a body that cannot be read is no failure here; without
  // "done" the page reads on and learns of it then.
  if (!piece) return {};
  if (!piece->bytes.empty()) put_piece(out, std::move(piece->bytes), raw);
  if (piece->ended) out["done"] = true;
  return {};
}

}  // namespace

// Returns nullopt for a command that does not ask for the body along with the head. An id passed
// to fetch_send is not checked here; relay refuses an unknown one.
std::optional<Result<RelayCall>> relay_call(HttpPlugin& plugin, std::string_view cmd, const ojson& args) {
  const bool fetch = cmd == "fetch" && flag(args, "send");
  if (!fetch && !(cmd == "fetch_send" && flag(args, "body"))) return std::nullopt;
  RelayCall call;
  call.plugin_ = &plugin;
  call.started_here_ = fetch;
  if (!fetch) {
    call.rid_ = rid_of(args);
    return call;
  }
  auto r = fetch_request(args);
  if (!r) return fail(r.error());
  auto rid = plugin.start(std::move(*r));
  if (!rid) return fail(rid.error());
  call.rid_ = *rid;
  return call;
}

// Sends a JSON line followed by the raw body. A body of up to kHeld bytes is gathered and written
// whole; a longer one, or one of unknown length, is streamed. False tells the caller that the
// answer was not delivered in full.
bool RelayCall::run(net::BodySink& sink) const {
  ojson out = started_here_ ? ojson{{"rid", rid_}} : ojson::object();
  bool headed = false, streaming = false, no_body = false, gone = false;
  // The body so far, while it may still come whole; once it streams, the
  // pieces of one burst, handed on together when the transfer waits.
  std::string held;
  auto flush = [&] {
    if (held.empty() || gone) return !gone;
    gone = !sink.write(held);
    held.clear();
    return !gone;
  };
  // From here on the body goes on as it arrives.
  auto stream = [&] {
    streaming = true;
    out["done"] = true;
    out["stream"] = true;
    // The head's line goes in front of the bytes already held, so the first write carries it ahead
    // of the body.
    held.insert(0, reply_line("ok", out));
    return flush();
  };
  HttpPlugin::Relay to;
  to.head = [&](const FetchHead& head) {
    headed = true;
    put_head(out, head);
    no_body = null_body(head.status);
    if (no_body) return true;
    std::string length;
    for (const auto& [k, v] : head.headers)
      if (k == "content-length") length = v;
    char* end = nullptr;
    // A missing length counts as kHeld + 1, and one with trailing text such as "12x" fails the
    // *end test, so both stream. The length is a forecast: to.piece still switches to streaming if
    // the body outgrows kHeld.
    unsigned long long n = length.empty() ? kHeld + 1 : std::strtoull(length.c_str(), &end, 10);
    if (length.empty() || *end || n > kHeld) return stream();
    held.reserve(static_cast<std::size_t>(n));
    return true;
  };
  to.piece = [&](std::string_view chunk) {
    if (no_body) return true;
    held.append(chunk);
    // While streaming, pieces gather up to kHeld bytes before a write; to.wait sends a smaller
    // rest when the transfer pauses, so it is not held back.
    if (streaming) return held.size() < kHeld || flush();
    return held.size() <= kHeld || stream();
  };
  to.wait = [&] { return !streaming || flush(); };
  auto sent = plugin_->relay(rid_, to);
  if (gone) return false;
  // Before the head, a failure can still be an ordinary error reply. After it, the head and the
  // partial body go out and the false return marks the answer as broken, so it does not pass for a
  // complete one.
  if (!sent) {
    if (!headed) return sink.whole(reply_line("err", sent.error()));
    if (!streaming) stream();
    flush();
    return false;  // the page's read fails
  }
  if (streaming) return flush();
  if (!no_body) out["done"] = true;
  std::string all = reply_line("ok", out);
  all += held;
  return sink.whole(all);
}

Result<ojson> call_http(HttpPlugin& plugin, std::string_view cmd, const ojson& args, std::optional<std::string>* raw) {
  // Cleared first, so a value in raw afterwards means that this call produced body bytes.
  if (raw) raw->reset();
  if (cmd == "fetch") {
    auto r = fetch_request(args);
    if (!r) return fail(r.error());
    auto rid = plugin.start(std::move(*r));
    if (!rid) return fail(rid.error());
    ojson out{{"rid", *rid}};
    if (flag(args, "send")) {
      if (auto sent = send_into(plugin, *rid, true, out, raw); !sent) return fail(sent.error());
    }
    return out;
  }
  if (cmd == "fetch_send") {
    ojson out = ojson::object();
    if (auto sent = send_into(plugin, rid_of(args), flag(args, "body"), out, raw); !sent) return fail(sent.error());
    return out;
  }
  if (cmd == "fetch_read_body") {
    auto piece = plugin.read_body(rid_of(args), HttpPlugin::kQueued);
    if (!piece) return fail(piece.error());
    // An empty piece is read_body's end mark and becomes "done"; the id is no longer valid after
    // it.
    if (piece->empty()) return ojson{{"done", true}};
    ojson out = ojson::object();
    put_piece(out, std::move(*piece), raw);
    return out;
  }
  if (cmd == "fetch_cancel") {
    // Cancelling an unknown or finished request is no error, so a late cancel from the page does
    // no harm.
    plugin.cancel(rid_of(args));
    return ojson(nullptr);
  }
  if (cmd == "fetch_cancel_body") {
    plugin.cancel_body(rid_of(args));
    return ojson(nullptr);
  }
  return fail("Varnel's HTTP client has no operation " + std::string(cmd) + ".");
}

}  // namespace varnel::app_config
