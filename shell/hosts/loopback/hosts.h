// The headless hosts behind the developer command line:
//   varnel --invoke NAME [JSON]
//   varnel --fetch URL [-H 'Name: value']... [-o FILE]
//   varnel --serve [--port N]
// Each runs on the calling thread as the main thread and returns the
// process exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace varnel::hosts {

int invoke_main(const std::vector<std::string>& args);
int fetch_main(const std::vector<std::string>& args);
// `on_exit` runs on the main thread once the loop has ended (SIGINT or
// SIGTERM), before the listener closes.
int serve_main(const std::vector<std::string>& args, const std::function<void()>& on_exit = {});

}  // namespace varnel::hosts
