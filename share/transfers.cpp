/*
 * Stores transfer records in the shared core and reports their changes to the interface, with
 * failures going through the same update path as other changes.
 */
#include "share/transfers.h"

#include "share/service.h"

namespace varnel::share {

void set_transfer(Shared& shared, const Transfer& transfer) {
  shared.emit("share:transfer", transfer);
  shared.transfers.with([&](auto& transfers) { transfers[transfer.id] = transfer; });
}

void update_transfer(Shared& shared, const std::string& id, const std::function<void(Transfer&)>& change) {
  // `change` runs while the table is locked, so it must not use `transfers` itself. The copy lets
  // the emitter run unlocked.
  auto copy = shared.transfers.with([&](auto& transfers) -> std::optional<Transfer> {
    auto it = transfers.find(id);
    if (it == transfers.end()) return std::nullopt;
    change(it->second);
    return it->second;
  });
  if (copy) shared.emit("share:transfer", *copy);
}

void fail_transfer(Shared& shared, const std::string& id, const std::string& message) {
  update_transfer(shared, id, [&](Transfer& t) {
    t.status = std::string(status::kFailed);
    t.error = message;
  });
}

bool is_cancelled(Shared& shared, const std::string& id) {
  return shared.cancelled.with([&](auto& c) { return c.count(id) > 0; });
}

}  // namespace varnel::share
