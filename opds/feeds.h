// The catalog's Atom feeds: the series index of the library roots and the
// root navigation and series acquisition feeds, written as single-line
// UTF-8 documents. Each handler answers its request once on the request
// thread; a client that went away is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "net/http_server.h"
#include "opds/context.h"

namespace varnel::opds {

// The series of `roots`: each direct sub-folder (valid UTF-8 name, not
// hidden) that holds organized volumes, with ids given in root order and
// folder-name order, then sorted stably by the Unicode lower case of the
// title. Reads the disk; never fails.
std::vector<SeriesEntry> index(const std::vector<std::string>& roots);

std::string root_feed(const std::vector<SeriesEntry>& series);
std::string series_feed(const SeriesEntry& series);

void serve_root_feed(net::Request& req, Ctx& ctx);
// `id` is already percent-decoded.
void serve_series_feed(net::Request& req, Ctx& ctx, const std::string& id);

}  // namespace varnel::opds
