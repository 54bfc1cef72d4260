/*
 * Copies a waiting machine into a MachineState and later writes that copy back over the same
 * machine. KeepState asks CanKeepState first, puts RAM, the program's image data and each Gus
 * card's DRAM into pages shared with the previous state, and copies the rest into Devices.
 * PutState goes the other way, overwriting live objects in place so that pointers between them
 * stay good. Cards and DRAM are matched purely by position, so owned_devices_ must keep the same
 * devices in the same order between the two calls.
 */
#include "pc/machine_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "pc/chips/dma8237.h"
#include "pc/chips/gus.h"
#include "pc/chips/sound_blaster.h"
#include "pc/machine.h"

// The program's mutable data (IMAGE_DATA), as machine.cpp finds it.
extern "C" {
// The linker defines these two symbols as the bounds of the section of that name. Being weak, they
// have a null address when the program has no such section, which is why both users test them
// first.
extern char __start_qvx_image_data[] __attribute__((weak));
extern char __stop_qvx_image_data[] __attribute__((weak));
}

namespace pc {

void PagedBytes::Keep(const uint8_t* data, size_t size, const PagedBytes* previous) {
  // Equal sizes mean equal page counts and page lengths, so pages_[i] exists in the previous set
  // and holds at least n bytes to compare. With another size nothing is shared.
  const bool comparable = previous && previous->size_ == size;
  pages_.clear();
  own_bytes_ = 0;
  size_ = size;
  for (size_t at = 0, i = 0; at < size; at += kPageBytes, ++i) {
    // The last page may be short: 10000 bytes give pages of 4096, 4096 and 1808.
    const size_t n = std::min(kPageBytes, size - at);
    if (comparable && std::memcmp(previous->pages_[i]->data(), data + at, n) == 0) {
      pages_.push_back(previous->pages_[i]);
    } else {
      pages_.push_back(std::make_shared<const Page>(data + at, data + at + n));
      own_bytes_ += n;
    }
  }
}

// Here `size` only limits which pages are begun; each begun page is written at its full length. A
// smaller size than was kept would therefore write past the end of `data`.
void PagedBytes::Put(uint8_t* data, size_t size) const {
  for (size_t at = 0, i = 0; at < size && i < pages_.size(); at += kPageBytes, ++i)
    std::memcpy(data + at, pages_[i]->data(), pages_[i]->size());
}

// Everything but the paged bytes. The chips are plain values; the sound cards and the DMA
// controller are kept as copies of themselves.
struct MachineState::Devices {
  Vga vga;
  Pic pic;
  Keyboard keyboard;
  Speaker speaker;
  Scheduler scheduler;
  bool bios_extended_prefix = false;
  uint16_t dos_psp = 0;
  uint16_t dos_environment = 0;
  std::string dos_environment_text;
  std::vector<std::string> dos_created;
  // The handle table as it was: no host file open (a state is kept only then), so what is
  // kept is which handles the console holds. The program's end releases them all.
  std::vector<Dos::OpenFileEntry> dos_files;
  uint64_t drive_free_bytes = 0;
  std::vector<std::unique_ptr<BusDevice>> cards;  // in the machine's order of owned devices

  Nanoseconds now_ns = 0;
  Nanoseconds run_limit_ns = 0;
  bool stop_requested = false;
  uint64_t audio_frames_done = 0;
  std::vector<int16_t> audio_out;
  bool program_ended = false;
  int exit_code = 0;
  bool interrupts_enabled = true;
  int interrupt_depth = 0;
  std::vector<platform::InterruptHandler> handlers;
  std::string stdout_bytes;
  uint64_t status_reads = 0;
  uint64_t op_serial = 0;
  uint64_t status_serial = 0;
  Nanoseconds status_time_ns = 0;
  Fiber::State fiber;
};

MachineState::MachineState() = default;
MachineState::~MachineState() = default;
MachineState::MachineState(MachineState&&) noexcept = default;
MachineState& MachineState::operator=(MachineState&&) noexcept = default;

size_t MachineState::own_bytes() const {
  size_t n = ram_.own_bytes() + image_data_.own_bytes();
  for (const PagedBytes& d : dram_) n += d.own_bytes();
  // A state that was never filled has no devices_. The bytes of kept files are not counted.
  if (devices_) n += devices_->fiber.stack.size() + sizeof(Devices) + 64000;
  return n;
}

namespace {

// A device is copied, and a copy put back, by its own copy constructor: put back over the live
// device in place, so that every pointer and reference to it stays good (the two are
// transparently replaceable: same type, same storage).
template <class Device>
void PutCopy(BusDevice* live, const BusDevice& saved) {
  // The cast is unchecked: the caller has to make sure that both objects really are of type
  // Device.
  auto* device = static_cast<Device*>(live);
  device->~Device();
  new (device) Device(static_cast<const Device&>(saved));
}

// A symbolic link as the last part of the path makes open fail. After a read error `bytes` may
// hold part of the file, so it is of use only on true.
bool ReadWholeFile(const std::string& path, std::string* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than it was given, so the rest is offered again until all is out or
  // a call makes no progress.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return close(fd) == 0 && done == bytes.size();
}

}  // namespace

bool Machine::CanKeepState() const {
  // A running fiber's stack is still changing, so only a waiting one can be copied, and not while
  // an interrupt handler is in progress. Without a booted program there is no fiber and the answer
  // is false.
  if (!Fiber::CanKeepState() || !fiber_ || fiber_->running() || interrupt_depth_ > 0) return false;
  for (const auto& f : dos_.files_) {
    if (f.fd >= 0) return false;  // a file open: its host file's offset is not kept
  }
  // These are the types KeepState can copy. Another one would get no entry in `cards` and shift
  // the index of those after it.
  for (const auto& d : owned_devices_) {
    if (!dynamic_cast<SoundBlaster*>(d.get()) && !dynamic_cast<Gus*>(d.get()) &&
        !dynamic_cast<Dma8237*>(d.get()))
      return false;
  }
  return true;
}

bool Machine::KeepState(MachineState* out, const MachineState* previous) const {
  if (!CanKeepState()) return false;
  // Built aside and moved to `out` at the very end, so a false return leaves `out` untouched, and
  // `out` may be the same object as `previous`.
  MachineState s;
  s.frame_ = frame();
  s.time_ns_ = now_ns_;
  s.ram_.Keep(memory_.get(), kMemoryBytes, previous ? &previous->ram_ : nullptr);
  if (__start_qvx_image_data && __stop_qvx_image_data) {
    s.image_data_.Keep(reinterpret_cast<const uint8_t*>(__start_qvx_image_data),
                       static_cast<size_t>(__stop_qvx_image_data - __start_qvx_image_data),
                       previous ? &previous->image_data_ : nullptr);
  }
  for (const std::string& path : dos_.created_) {
    auto bytes = std::make_shared<std::string>();
    struct stat st;
    // A path left out of files_ counts as absent: if the program makes that file again later,
    // PutState removes it.
    if (lstat(path.c_str(), &st) != 0) continue;  // not there (any more)
    if (!S_ISREG(st.st_mode) || !ReadWholeFile(path, bytes.get())) return false;
    std::shared_ptr<const std::string> shared = bytes;
    // When path and contents both match, the previous state's string is taken and the fresh copy
    // dropped, so an unchanged file is in memory once for a whole run of states.
    if (previous) {
      for (const auto& [p, b] : previous->files_) {
        if (p == path && *b == *bytes) shared = b;
      }
    }
    s.files_.push_back({path, shared});
  }

  auto d = std::make_unique<MachineState::Devices>();
  d->vga = vga_;
  d->pic = pic_;
  d->keyboard = keyboard_;
  d->speaker = speaker_;
  d->scheduler = scheduler_;
  d->bios_extended_prefix = bios_.extended_prefix_;
  d->dos_psp = dos_.psp_;
  d->dos_environment = dos_.environment_;
  d->dos_environment_text = dos_.environment_text_;
  d->dos_created = dos_.created_;
  d->dos_files.assign(std::begin(dos_.files_), std::end(dos_.files_));
  d->drive_free_bytes = drive_c_.free_bytes_;
  // Counts Gus cards only, unlike the device index: with owned devices Dma8237, SoundBlaster, Gus,
  // the Gus is device 2 but its DRAM is dram_[0].
  size_t gus_index = 0;
  for (const auto& device : owned_devices_) {
    if (auto* sb = dynamic_cast<SoundBlaster*>(device.get())) {
      d->cards.push_back(std::make_unique<SoundBlaster>(*sb));
    } else if (auto* dma = dynamic_cast<Dma8237*>(device.get())) {
      d->cards.push_back(std::make_unique<Dma8237>(*dma));
    } else if (auto* gus = dynamic_cast<Gus*>(device.get())) {
      // The DRAM goes into pages; the copy keeps none of it.
      s.dram_.emplace_back();
      const PagedBytes* before =
          previous && gus_index < previous->dram_.size() ? &previous->dram_[gus_index] : nullptr;
      s.dram_.back().Keep(gus->dram_.data(), gus->dram_.size(), before);
      ++gus_index;
      std::vector<uint8_t> dram;
      // The card lends out its DRAM while it is copied, so the copy gets an empty vector. The
      // pages must be taken before this, and the second swap gives the live card its memory back.
      std::swap(dram, gus->dram_);
      d->cards.push_back(std::make_unique<Gus>(*gus));
      std::swap(dram, gus->dram_);
    }
  }
  d->now_ns = now_ns_;
  d->run_limit_ns = run_limit_ns_;
  d->stop_requested = stop_requested_;
  d->audio_frames_done = audio_frames_done_;
  d->audio_out = audio_out_;
  d->program_ended = program_ended_;
  d->exit_code = exit_code_;
  d->interrupts_enabled = interrupts_enabled_;
  d->interrupt_depth = interrupt_depth_;
  d->handlers = handlers_;
  d->stdout_bytes = stdout_bytes_;
  d->status_reads = status_reads_;
  d->op_serial = op_serial_;
  d->status_serial = status_serial_;
  d->status_time_ns = status_time_ns_;
  fiber_->KeepState(&d->fiber);
  s.devices_ = std::move(d);
  *out = std::move(s);
  return true;
}

// The state must have been filled by KeepState, since devices_ is used without a test. Nothing is
// moved out of it, so it can be put back any number of times.
void Machine::PutState(const MachineState& s) {
  const MachineState::Devices& d = *s.devices_;
  s.ram_.Put(memory_.get(), kMemoryBytes);
  if (__start_qvx_image_data && __stop_qvx_image_data)
    s.image_data_.Put(reinterpret_cast<uint8_t*>(__start_qvx_image_data), s.image_data_.size());

  // Drive C: the program's files as they were; those it made since go.
  for (const std::string& path : dos_.created_) {
    // dos_.created_ is still the live list here and names the files made since the state was kept.
    // It must not be restored before this loop, or those files would stay on the drive.
    const bool kept = std::any_of(s.files_.begin(), s.files_.end(),
                                  [&](const auto& f) { return f.first == path; });
    struct stat st;
    // Only a regular file with a single link is removed; lstat looks at a symbolic link itself,
    // not at its target.
    if (!kept && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
      unlink(path.c_str());
  }
  for (const auto& [path, bytes] : s.files_) WriteWholeFile(path, *bytes);

  vga_.PutState(d.vga);
  pic_ = d.pic;
  keyboard_ = d.keyboard;
  speaker_ = d.speaker;
  scheduler_ = d.scheduler;
  bios_.extended_prefix_ = d.bios_extended_prefix;
  dos_.psp_ = d.dos_psp;
  dos_.environment_ = d.dos_environment;
  dos_.environment_text_ = d.dos_environment_text;
  // The console's handles come back as they were, even after the program's end released
  // them; a redirected standard output keeps the host file it writes to.
  for (int h = 0; h < Dos::kMaxHandles; ++h) {
    Dos::OpenFileEntry& f = dos_.files_[h];
    if (f.redirect) continue;
    // Host files opened since then are closed before their entry is overwritten, as the descriptor
    // would otherwise be lost. The kept entries hold none, because CanKeepState refuses a state
    // with one open.
    if (f.fd >= 0) close(f.fd);
    f = h < static_cast<int>(d.dos_files.size()) ? d.dos_files[h] : Dos::OpenFileEntry{};
  }
  dos_.created_ = d.dos_created;
  drive_c_.free_bytes_ = d.drive_free_bytes;
  size_t gus_index = 0;
  for (size_t i = 0; i < owned_devices_.size() && i < d.cards.size(); ++i) {
    BusDevice* live = owned_devices_[i].get();
    if (dynamic_cast<SoundBlaster*>(live)) {
      PutCopy<SoundBlaster>(live, *d.cards[i]);
    } else if (dynamic_cast<Dma8237*>(live)) {
      PutCopy<Dma8237>(live, *d.cards[i]);
    } else if (auto* gus = dynamic_cast<Gus*>(live)) {
      std::vector<uint8_t> dram;
      // The live buffer is set aside because the kept copy has no DRAM and rebuilding the card
      // would lose it. The pages are written into that buffer, which then goes back into the
      // rebuilt card.
      std::swap(dram, gus->dram_);
      PutCopy<Gus>(live, *d.cards[i]);
      s.dram_[gus_index++].Put(dram.data(), dram.size());
      std::swap(dram, gus->dram_);
    }
  }
  now_ns_ = d.now_ns;
  run_limit_ns_ = d.run_limit_ns;
  stop_requested_ = d.stop_requested;
  audio_frames_done_ = d.audio_frames_done;
  // Samples the host had not yet taken when the state was kept are waiting again.
  audio_out_ = d.audio_out;
  program_ended_ = d.program_ended;
  exit_code_ = d.exit_code;
  interrupts_enabled_ = d.interrupts_enabled;
  interrupt_depth_ = d.interrupt_depth;
  handlers_ = d.handlers;
  stdout_bytes_ = d.stdout_bytes;
  status_reads_ = d.status_reads;
  // The serials and the status time go back together, so that poll detection judges the next
  // status read as it did the first time.
  op_serial_ = d.op_serial;
  status_serial_ = d.status_serial;
  status_time_ns_ = d.status_time_ns;
  fiber_->PutState(d.fiber);
}

}  // namespace pc
