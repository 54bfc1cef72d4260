// A stack of its own for the program, so the host owns the main loop: the program runs until
// it waits beyond the time the host allowed, then yields; Terminate leaves it for good.
//
// Two implementations, chosen by the build: ucontext on POSIX hosts (fiber_ucontext.cpp), and
// emscripten's fibers on WebAssembly (fiber_emscripten.cpp), which need -sASYNCIFY.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace pc {

class Fiber {
 public:
  using Body = void (*)(void* context);

  Fiber(Body body, void* context, size_t stack_bytes = 8u << 20);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // From the host: runs the fiber until it yields or exits.
  void Resume();
  // From the fiber: back to the host; returns when the host resumes it.
  void Yield();
  // From the fiber: back to the host for good. The fiber's frames are abandoned.
  [[noreturn]] void Exit();

  bool finished() const { return finished_; }
  bool running() const { return running_; }

  // Keyframes: what the fiber is while it waits (yielded, or finished), to be put back into
  // this same fiber later: its saved context and the part of its stack in use (for
  // emscripten's fibers also the unwound frames in the asyncify buffer).
  struct State {
    bool started = false;
    bool finished = false;
    size_t stack_offset = 0;  // where `stack` lies in the fiber's stack
    std::vector<char> stack;
    std::vector<char> context;
  };
  static bool CanKeepState();
  void KeepState(State* out) const;
  void PutState(const State& state);

 private:
  struct Contexts;  // the implementation's saved host and fiber states
  static void Start(Fiber* self);

  Body body_;
  void* context_;
  std::unique_ptr<char[]> stack_;
  size_t stack_bytes_;
  std::unique_ptr<Contexts> contexts_;
  const char* yield_sp_ = nullptr;  // near the stack pointer of the last Yield
  bool started_ = false;
  bool running_ = false;
  bool finished_ = false;
};

}  // namespace pc
