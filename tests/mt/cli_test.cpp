// The offline translator's commands through the real program.
#include <gtest/gtest.h>

namespace {
TEST(MtCli, Placeholder) {}
}  // namespace
