// The poll cycle: ten reads, each answer filed into its block of the record. Step k (the
// current command while its answer is awaited, 11 to 20) reads plugin/record/blocks.h's
// kPolledBlocks[k - 11].
#pragma once

#include "plugin/record/blocks.h"

namespace pelmora::poll {

constexpr int kFirstStep = 11;
constexpr int kLastStep = kFirstStep + static_cast<int>(kPolledBlockCount) - 1;
static_assert(kLastStep == 20, "the cycle's last step is 20");

constexpr const Block& block_of(int step) { return kPolledBlocks[step - kFirstStep]; }

}  // namespace pelmora::poll
