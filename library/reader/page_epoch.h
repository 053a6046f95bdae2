// The page-edit epoch as reader URLs carry it. The page editor sits above
// the library and installs its source; until it does, the epoch is 0.
// Any thread.
#pragma once

#include <cstdint>

namespace varnel::library {

using PageEpochSource = std::uint64_t (*)();

void set_page_epoch_source(PageEpochSource source);

// The installed source's value; 0 when none is installed.
std::uint64_t page_epoch();

}  // namespace varnel::library
