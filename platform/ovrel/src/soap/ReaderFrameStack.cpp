/*
 * Keeps at most one reset frame stack per thread: Take hands out the kept one or a new one, and
 * Give keeps a returned one.
 */
#include "ReaderFrameStack.h"

namespace Ovrel {
namespace Soap {
namespace Reading {

namespace {
constexpr size_t kMaxKeptFrames = 64;
thread_local std::unique_ptr<FrameStack> idle;
}  // namespace

std::unique_ptr<FrameStack> TakeFrameStack() {
   if (idle) return std::move(idle);
   return std::make_unique<FrameStack>();
}

void GiveFrameStack(std::unique_ptr<FrameStack> frames) noexcept {
   // A returned stack is freed instead when one is already kept, when it is null, or when it holds
   // more than 64 frames.
   if (idle || !frames || frames->size() > kMaxKeptFrames) return;
   for (Frame& f : *frames) f.Reset(Role::Skip, {});
   idle = std::move(frames);
}

}  // namespace Reading
}  // namespace Soap
}  // namespace Ovrel
