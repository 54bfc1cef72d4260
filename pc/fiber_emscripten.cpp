// The fiber on emscripten's fibers. A switch unwinds the running stack into its asyncify
// buffer and rewinds the other one from its buffer, so the build needs -sASYNCIFY, and each
// side needs a buffer deep enough for its calls: the host's from its entry point down to
// Resume, the program's from its entry down to a wait.
#include <emscripten/fiber.h>

#include <cstdlib>

#include "pc/fiber.h"

namespace pc {
namespace {

constexpr size_t kAsyncifyBytes = 1u << 20;

}  // namespace

struct Fiber::Contexts {
  emscripten_fiber_t host{};
  emscripten_fiber_t fiber{};
  std::unique_ptr<char[]> host_unwind{new char[kAsyncifyBytes]};
  std::unique_ptr<char[]> fiber_unwind{new char[kAsyncifyBytes]};

  static void Entry(void* self) { Start(static_cast<Fiber*>(self)); }
};

Fiber::Fiber(Body body, void* context, size_t stack_bytes)
    : body_(body),
      context_(context),
      stack_(new char[stack_bytes]),
      stack_bytes_(stack_bytes),
      contexts_(new Contexts) {}

Fiber::~Fiber() = default;

void Fiber::Start(Fiber* self) {
  self->body_(self->context_);
  self->Exit();
}

void Fiber::Resume() {
  if (finished_ || running_) return;
  Contexts& c = *contexts_;
  if (!started_) {
    started_ = true;
    emscripten_fiber_init(&c.fiber, &Contexts::Entry, this, stack_.get(), stack_bytes_,
                          c.fiber_unwind.get(), kAsyncifyBytes);
  }
  // The host's context is taken anew each time: the host may resume from another stack depth.
  emscripten_fiber_init_from_current_context(&c.host, c.host_unwind.get(), kAsyncifyBytes);
  running_ = true;
  emscripten_fiber_swap(&c.host, &c.fiber);
  running_ = false;
}

void Fiber::Yield() {
  emscripten_fiber_swap(&contexts_->fiber, &contexts_->host);
}

bool Fiber::CanKeepState() {
  return false;
}

void Fiber::KeepState(State* out) const {
  *out = State{};
}

void Fiber::PutState(const State&) {}

void Fiber::Exit() {
  finished_ = true;
  emscripten_fiber_swap(&contexts_->fiber, &contexts_->host);
  std::abort();  // the host never resumes a finished fiber
}

}  // namespace pc
