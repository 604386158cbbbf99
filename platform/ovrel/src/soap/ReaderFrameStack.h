// The envelope parser's frame stack, one idle stack kept per thread between
// envelopes (Take, Give): a new deque allocates its map and frame blocks for
// every document, and kept frames keep their strings' capacity.
#pragma once

#include <deque>
#include <memory>

#include "ReaderFrames.h"

namespace Ovrel {
namespace Soap {
namespace Reading {

using FrameStack = std::deque<Frame>;

// An empty-or-reset stack: the thread's idle one, or a new one.
std::unique_ptr<FrameStack> TakeFrameStack();
// Gives back a stack from TakeFrameStack; its frames let go of their values
// here. A stack that grew deep is freed instead.
void GiveFrameStack(std::unique_ptr<FrameStack> frames) noexcept;

}  // namespace Reading
}  // namespace Soap
}  // namespace Ovrel
