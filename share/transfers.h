// The sender's transfer records: keeping them and telling the interface.
//
// Every change emits "share:transfer" with a copy of the record after the
// `transfers` lock is released (set_transfer emits before storing). An id
// that is no longer in the table (cleared, or the service stopped) is
// dropped without an event. Any thread.
#pragma once

#include <functional>
#include <string>

#include "share/records.h"

namespace varnel::share {

struct Shared;

void set_transfer(Shared& shared, const Transfer& transfer);
void update_transfer(Shared& shared, const std::string& id, const std::function<void(Transfer&)>& change);
// "failed" with `message` as its error.
void fail_transfer(Shared& shared, const std::string& id, const std::string& message);
bool is_cancelled(Shared& shared, const std::string& id);

}  // namespace varnel::share
