// A stack of its own for the program, so the host owns the main loop: the program runs until
// it waits beyond the time the host allowed, then yields; Terminate leaves it for good.
//
// Two implementations, chosen by the build: ucontext on POSIX hosts (fiber_ucontext.cpp), and
// emscripten's fibers on WebAssembly (fiber_emscripten.cpp), which need -sASYNCIFY.
#pragma once

#include <cstddef>
#include <memory>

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

 private:
  struct Contexts;  // the implementation's saved host and fiber states
  static void Start(Fiber* self);

  Body body_;
  void* context_;
  std::unique_ptr<char[]> stack_;
  size_t stack_bytes_;
  std::unique_ptr<Contexts> contexts_;
  bool started_ = false;
  bool running_ = false;
  bool finished_ = false;
};

}  // namespace pc
