// The fiber on emscripten's fibers. A switch unwinds the running stack into its asyncify
// buffer and rewinds the other one from its buffer, so the build needs -sASYNCIFY, and each
// side needs a buffer deep enough for its calls: the host's from its entry point down to
// Resume, the program's from its entry down to a wait.
#include <emscripten/fiber.h>

#include <cstdlib>
#include <cstring>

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
  return true;
}

// A fiber that waits is unwound: its wasm frames lie in its asyncify buffer, from the start
// to asyncify_data.stack_ptr, and its C stack from stack_ptr to the top. Both and the fiber's
// record are all there is to it; put back, the next swap rewinds from them.
void Fiber::KeepState(State* out) const {
  out->started = started_;
  out->finished = finished_;
  out->stack.clear();
  out->context.clear();
  if (!started_ || finished_) return;
  const Contexts& c = *contexts_;
  const char* base = stack_.get();
  const char* sp = static_cast<const char*>(c.fiber.stack_ptr);
  out->stack_offset = static_cast<size_t>(sp - base);
  out->stack.assign(sp, base + stack_bytes_);
  const char* record = reinterpret_cast<const char*>(&c.fiber);
  out->context.assign(record, record + sizeof c.fiber);
  const char* unwound = c.fiber_unwind.get();
  out->context.insert(out->context.end(), unwound,
                      static_cast<const char*>(c.fiber.asyncify_data.stack_ptr));
}

void Fiber::PutState(const State& state) {
  started_ = state.started;
  finished_ = state.finished;
  running_ = false;
  if (state.stack.empty()) return;
  Contexts& c = *contexts_;
  std::memcpy(stack_.get() + state.stack_offset, state.stack.data(), state.stack.size());
  std::memcpy(&c.fiber, state.context.data(), sizeof c.fiber);
  std::memcpy(c.fiber_unwind.get(), state.context.data() + sizeof c.fiber,
              state.context.size() - sizeof c.fiber);
}

void Fiber::Exit() {
  finished_ = true;
  emscripten_fiber_swap(&contexts_->fiber, &contexts_->host);
  std::abort();  // the host never resumes a finished fiber
}

}  // namespace pc
