// The fiber on ucontext. makecontext passes only int arguments, so the Fiber pointer travels as
// two 32-bit halves, packed and unpacked in 64 bits: on a 32-bit host the high half is 0.
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pc/fiber.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace pc {

struct Fiber::Contexts {
  ucontext_t host{};
  ucontext_t fiber{};

  static void Trampoline(unsigned int high, unsigned int low) {
    const uint64_t bits = (uint64_t{high} << 32) | uint64_t{low};
    Start(reinterpret_cast<Fiber*>(static_cast<uintptr_t>(bits)));
  }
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
  if (!started_) {
    started_ = true;
    ucontext_t& fiber = contexts_->fiber;
    getcontext(&fiber);
    fiber.uc_stack.ss_sp = stack_.get();
    fiber.uc_stack.ss_size = stack_bytes_;
    fiber.uc_link = nullptr;
    const uint64_t bits = reinterpret_cast<uintptr_t>(this);
    makecontext(&fiber, reinterpret_cast<void (*)()>(&Contexts::Trampoline), 2,
                static_cast<unsigned int>(bits >> 32),
                static_cast<unsigned int>(bits & 0xFFFFFFFFu));
  }
  running_ = true;
  swapcontext(&contexts_->host, &contexts_->fiber);
  running_ = false;
}

void Fiber::Yield() {
  char marker = 0;
  yield_sp_ = &marker;
  swapcontext(&contexts_->fiber, &contexts_->host);
}

bool Fiber::CanKeepState() {
  return true;
}

// Below the last Yield's frame lie only swapcontext's own few words and the red zone; the
// margin covers them many times over.
namespace {

constexpr size_t kStackMargin = 4096;

// The stack's bytes as they lie, redzones of live frames and all: AddressSanitizer must not
// look at these copies (memcpy would be checked against the poisoned redzones). Resuming the
// fiber through swapcontext clears the stack's shadow, so what is put back is never checked
// against a layout that is gone.
// (volatile keeps the loop from becoming a memcpy call, which the sanitizer would check.)
__attribute__((no_sanitize_address)) void CopyStackBytes(char* to, const char* from, size_t n) {
  volatile char* out = to;
  const volatile char* in = from;
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
}

}  // namespace

void Fiber::KeepState(State* out) const {
  out->started = started_;
  out->finished = finished_;
  out->stack.clear();
  out->context.clear();
  if (!started_ || finished_ || !yield_sp_) return;
  const char* base = stack_.get();
  const char* low = yield_sp_ - kStackMargin < base ? base : yield_sp_ - kStackMargin;
  out->stack_offset = static_cast<size_t>(low - base);
  out->stack.resize(static_cast<size_t>(base + stack_bytes_ - low));
  CopyStackBytes(out->stack.data(), low, out->stack.size());
  // The context points into itself (its FPU area) and at this stack: both stay where they are.
  const char* context = reinterpret_cast<const char*>(&contexts_->fiber);
  out->context.assign(context, context + sizeof(ucontext_t));
}

void Fiber::PutState(const State& state) {
  // The frames on the stack now are abandoned, and with them the redzones they poisoned;
  // swapcontext does not clear the shadow of a stack this large, so it is cleared here.
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(stack_.get(), stack_bytes_);
#endif
  started_ = state.started;
  finished_ = state.finished;
  running_ = false;
  if (state.stack.empty()) return;
  CopyStackBytes(stack_.get() + state.stack_offset, state.stack.data(), state.stack.size());
  std::memcpy(&contexts_->fiber, state.context.data(), sizeof(ucontext_t));
  yield_sp_ = stack_.get() + state.stack_offset + kStackMargin;
}

void Fiber::Exit() {
  finished_ = true;
  setcontext(&contexts_->host);
  std::abort();  // setcontext returns only on failure
}

}  // namespace pc
