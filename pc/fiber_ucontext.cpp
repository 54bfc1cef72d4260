// The fiber on POSIX hosts. On x86-64 a switch of its own moves between the stacks: it keeps
// the registers a call must keep (and the FPU's and SSE's control words) on the stack it
// leaves, and takes them back from the other. swapcontext does that too, but also saves and
// restores the signal mask, a system call on every switch. Elsewhere, and in builds that must
// see every stack switch (AddressSanitizer intercepts swapcontext) or keep a shadow stack
// (CET), the fiber is a ucontext.
//
// With ucontext, makecontext passes only int arguments, so the Fiber pointer travels as two
// 32-bit halves, packed and unpacked in 64 bits: on a 32-bit host the high half is 0.
#include <ucontext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pc/fiber.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QVX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QVX_FIBER_ASAN 1
#endif
#endif

#if defined(__x86_64__) && defined(__ELF__) && !defined(QVX_FIBER_ASAN) && !defined(__CET__)
#define QVX_FIBER_OWN_SWITCH 1
#else
#define QVX_FIBER_OWN_SWITCH 0
#endif

#if QVX_FIBER_OWN_SWITCH
// qvx_fiber_switch(save, load): pushes rbp, rbx, r12-r15 and the control words, stores the
// stack pointer in *save, takes load as the stack pointer, pops what was pushed there and
// returns into that stack. qvx_fiber_entry is where a new stack first returns to: it calls
// r13 with r12 as its argument (Fiber::Start, which never returns).
extern "C" void qvx_fiber_switch(void** save, void* load);
extern "C" void qvx_fiber_entry();
asm(R"(
  .pushsection .text
  .globl qvx_fiber_switch
  .hidden qvx_fiber_switch
  .type qvx_fiber_switch, @function
  .p2align 4
qvx_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size qvx_fiber_switch, .-qvx_fiber_switch

  .globl qvx_fiber_entry
  .hidden qvx_fiber_entry
  .type qvx_fiber_entry, @function
  .p2align 4
qvx_fiber_entry:
  movq %r12, %rdi
  callq *%r13
  ud2
  .size qvx_fiber_entry, .-qvx_fiber_entry
  .popsection
)");
#endif

namespace pc {

#if QVX_FIBER_OWN_SWITCH

struct Fiber::Contexts {
  void* host = nullptr;   // the host's stack pointer while the fiber runs
  void* fiber = nullptr;  // the fiber's while it waits

  // A new stack as qvx_fiber_switch leaves one: the control words, r15 to rbp, and the
  // return into qvx_fiber_entry, whose call then finds the stack 16-byte aligned; above it a
  // zero return address ends a debugger's backtrace.
  static void* NewStack(char* base, size_t bytes, Fiber* self) {
    auto top = reinterpret_cast<uintptr_t>(base + bytes) & ~uintptr_t{15};
    auto* words = reinterpret_cast<uint64_t*>(top) - 10;
    words[0] = uint64_t{0x037F} << 32 | 0x1F80;      // the x87 control word, MXCSR: the defaults
    words[1] = 0;                                    // r15
    words[2] = 0;                                    // r14
    words[3] = reinterpret_cast<uintptr_t>(&Start);  // r13
    words[4] = reinterpret_cast<uintptr_t>(self);    // r12
    words[5] = 0;                                    // rbx
    words[6] = 0;                                    // rbp
    words[7] = reinterpret_cast<uintptr_t>(&qvx_fiber_entry);
    words[8] = 0;
    words[9] = 0;
    return words;
  }
};

#else

struct Fiber::Contexts {
  ucontext_t host{};
  ucontext_t fiber{};

  static void Trampoline(unsigned int high, unsigned int low) {
    const uint64_t bits = (uint64_t{high} << 32) | uint64_t{low};
    Start(reinterpret_cast<Fiber*>(static_cast<uintptr_t>(bits)));
  }
};

#endif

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
#if QVX_FIBER_OWN_SWITCH
    contexts_->fiber = Contexts::NewStack(stack_.get(), stack_bytes_, this);
#else
    ucontext_t& fiber = contexts_->fiber;
    getcontext(&fiber);
    fiber.uc_stack.ss_sp = stack_.get();
    fiber.uc_stack.ss_size = stack_bytes_;
    fiber.uc_link = nullptr;
    const uint64_t bits = reinterpret_cast<uintptr_t>(this);
    makecontext(&fiber, reinterpret_cast<void (*)()>(&Contexts::Trampoline), 2,
                static_cast<unsigned int>(bits >> 32),
                static_cast<unsigned int>(bits & 0xFFFFFFFFu));
#endif
  }
  running_ = true;
#if QVX_FIBER_OWN_SWITCH
  qvx_fiber_switch(&contexts_->host, contexts_->fiber);
#else
  swapcontext(&contexts_->host, &contexts_->fiber);
#endif
  running_ = false;
}

void Fiber::Yield() {
  char marker = 0;
  yield_sp_ = &marker;
#if QVX_FIBER_OWN_SWITCH
  qvx_fiber_switch(&contexts_->fiber, contexts_->host);
#else
  swapcontext(&contexts_->fiber, &contexts_->host);
#endif
}

bool Fiber::CanKeepState() {
  return true;
}

// Below the last Yield's frame lie only the switch's own few words and the red zone; the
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
  // The context points into this stack (and a ucontext into itself, its FPU area): both stay
  // where they are.
  const char* context = reinterpret_cast<const char*>(&contexts_->fiber);
  out->context.assign(context, context + sizeof(contexts_->fiber));
}

void Fiber::PutState(const State& state) {
  // The frames on the stack now are abandoned, and with them the redzones they poisoned;
  // swapcontext does not clear the shadow of a stack this large, so it is cleared here.
#if defined(QVX_FIBER_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(stack_.get(), stack_bytes_);
#endif
  started_ = state.started;
  finished_ = state.finished;
  running_ = false;
  if (state.stack.empty()) return;
  CopyStackBytes(stack_.get() + state.stack_offset, state.stack.data(), state.stack.size());
  std::memcpy(&contexts_->fiber, state.context.data(), sizeof(contexts_->fiber));
  yield_sp_ = stack_.get() + state.stack_offset + kStackMargin;
}

void Fiber::Exit() {
  finished_ = true;
#if QVX_FIBER_OWN_SWITCH
  void* abandoned = nullptr;
  qvx_fiber_switch(&abandoned, contexts_->host);
#else
  setcontext(&contexts_->host);  // returns only on failure
#endif
  std::abort();
}

}  // namespace pc
