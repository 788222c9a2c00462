#include "sys/minidump_writer.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "com/utf16.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

namespace sys {
namespace {

constexpr std::uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t kFormatVersion = 0xA793;
constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kDirectoryEntrySize = 12;

enum StreamType : std::uint32_t {
  kThreadListStream = 3,
  kModuleListStream = 4,
  kMemoryListStream = 5,
  kExceptionStream = 6,
  kSystemInfoStream = 7,
  kMiscInfoStream = 15,
  // The Linux streams that debuggers know for dumps of Linux processes.
  kLinuxProcStatusStream = 0x47670004,
  kLinuxMapsStream = 0x47670009,
};

constexpr std::uint32_t kPlatformLinux = 0x8201;
// The code-view record that names an ELF module by its GNU build id.
constexpr std::uint32_t kCvSignatureElfBuildId = 0x4270454C;
constexpr std::uint32_t kMiscInfoProcessId = 1;

// Below the stack pointer, code may keep data without moving it (the
// x86-64 red zone); above it, a few hundred KiB hold every frame that
// an unwinder walks in practice and keep a dump of many threads small.
constexpr std::uint64_t kStackRedZone = 128;
constexpr std::uint64_t kMaxStackBytes = 512 * 1024;
constexpr std::size_t kMaxNoteBytes = 64 * 1024;

struct Location {
  std::uint32_t size = 0;
  std::uint32_t rva = 0;
};

// Little-endian record under construction.
class Record {
 public:
  Record() = default;
  explicit Record(std::size_t zeros) : bytes_(zeros, 0) {}

  Record& U8(std::uint8_t v) { return Append(v, 1); }
  Record& U16(std::uint16_t v) { return Append(v, 2); }
  Record& U32(std::uint32_t v) { return Append(v, 4); }
  Record& U64(std::uint64_t v) { return Append(v, 8); }
  Record& Put(Location l) { return U32(l.size).U32(l.rva); }
  Record& Zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  Record& Bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  void SetAt(std::size_t at, std::uint64_t v, int width) {
    for (int k = 0; k < width; ++k) bytes_[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  Record& Append(std::uint64_t v, int width) {
    for (int k = 0; k < width; ++k) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return *this;
  }

  std::vector<std::uint8_t> bytes_;
};

// The dump file: blobs appended at aligned offsets after the header and the
// stream directory, which are written last. Offsets are 32-bit in the format.
class DumpFile {
 public:
  DumpFile(int fd, std::uint32_t streamCount)
      : fd_(fd), next_(kHeaderSize + streamCount * kDirectoryEntrySize), streamCount_(streamCount) {}

  Location Append(const void* data, std::size_t size) {
    const std::uint64_t at = (next_ + 7) & ~std::uint64_t{7};
    // The format's offsets end at 4 GiB.
    const Result<void> written = at + size > UINT32_MAX ? Errno(EFBIG) : WriteAt(at, data, size);
    if (!written.ok()) {
      Note(written);
      return {};
    }
    next_ = at + size;
    return {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(at)};
  }
  Location Append(const Record& record) { return Append(record.bytes().data(), record.bytes().size()); }

  void AddStream(StreamType type, Location where) { directory_.U32(type).Put(where); }

  // Header and directory; ok when every write of the dump succeeded, else
  // the first failure.
  Result<void> Finish() {
    // A stream missing from the directory is our own mistake, not the disk's.
    if (directory_.bytes().size() != streamCount_ * kDirectoryEntrySize) Note(Errno(EIO));
    Record header;
    header.U32(kSignature).U32(kFormatVersion).U32(streamCount_).U32(kHeaderSize);
    header.U32(0).U32(static_cast<std::uint32_t>(std::time(nullptr))).U64(0);
    if (status_.ok()) Note(WriteAt(0, header.bytes().data(), header.bytes().size()));
    if (status_.ok()) Note(WriteAt(kHeaderSize, directory_.bytes().data(), directory_.bytes().size()));
    return status_;
  }

 private:
  Result<void> WriteAt(std::uint64_t at, const void* data, std::size_t size) {
    if (lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0) return LastErrno();
    return WriteAll(fd_, data, size);
  }
  // Keeps the first failure: the ones after it follow from it.
  void Note(const Result<void>& step) {
    if (status_.ok()) status_ = step;
  }

  int fd_;
  std::uint64_t next_;
  std::uint32_t streamCount_;
  Record directory_;
  Result<void> status_;
};

// The crashed process's memory, read through /proc/PID/mem: a page that is
// not mapped ends a read early instead of faulting.
class ProcessMemory {
 public:
  explicit ProcessMemory(pid_t pid)
      : fd_(open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_) openError_ = errno;
  }
  bool Valid() const { return fd_.Valid(); }
  // The open's errno when not Valid().
  int openError() const { return openError_; }

  std::size_t ReadSome(std::uint64_t address, void* out, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n =
          pread(fd_.Get(), static_cast<char*>(out) + done, size - done, static_cast<off_t>(address + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  bool Read(std::uint64_t address, void* out, std::size_t size) const { return ReadSome(address, out, size) == size; }

 private:
  UniqueFd fd_;
  int openError_ = 0;
};

// Every thread of the process held in a ptrace stop while the dump is taken,
// so that registers and stacks belong to one moment; released when it goes.
class StoppedThreads {
 public:
  explicit StoppedThreads(pid_t pid) {
    // A thread may start while we attach to the others: scan again until a
    // pass finds no new one (stopped threads start none).
    for (bool found = true; found;) {
      found = false;
      for (pid_t tid : ListThreads(pid)) {
        if (std::any_of(threads_.begin(), threads_.end(), [tid](const Thread& t) { return t.tid == tid; })) continue;
        if (std::find(failed_.begin(), failed_.end(), tid) != failed_.end()) continue;
        if (const Result<void> attached = Attach(tid); attached.ok()) {
          found = true;
        } else {
          failed_.push_back(tid);
          lastError_ = attached.error();
        }
      }
    }
  }
  ~StoppedThreads() {
    for (const Thread& t : threads_) ptrace(PTRACE_DETACH, t.tid, nullptr, reinterpret_cast<void*>(t.pendingSignal));
  }
  StoppedThreads(const StoppedThreads&) = delete;
  StoppedThreads& operator=(const StoppedThreads&) = delete;

  // Why the last thread that could not be stopped was not; ESRCH when the
  // process had no thread to stop.
  int lastError() const { return lastError_; }

  std::vector<pid_t> ids() const {
    std::vector<pid_t> ids;
    for (const Thread& t : threads_) ids.push_back(t.tid);
    return ids;
  }

 private:
  struct Thread {
    pid_t tid;
    // A signal that arrived as we stopped the thread, handed back on detach.
    long pendingSignal;
  };

  static std::vector<pid_t> ListThreads(pid_t pid) {
    std::vector<pid_t> tids;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir) return tids;
    while (dirent* entry = readdir(dir)) {
      char* end = nullptr;
      const long tid = std::strtol(entry->d_name, &end, 10);
      if (tid > 0 && end && *end == 0) tids.push_back(static_cast<pid_t>(tid));
    }
    closedir(dir);
    std::sort(tids.begin(), tids.end());
    return tids;
  }

  Result<void> Attach(pid_t tid) {
    // SEIZE and INTERRUPT stop the thread without sending it a signal that
    // the process would see.
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return LastErrno();
    Thread thread{tid, 0};
    if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
      const Result<void> failed = LastErrno();
      ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
      return failed;
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(tid, &status, __WALL)) < 0 && errno == EINTR) {
    }
    if (waited < 0) return LastErrno();
    if (waited != tid || !WIFSTOPPED(status)) return Errno(ESRCH);  // it ended meanwhile
    if ((status >> 16) != PTRACE_EVENT_STOP) thread.pendingSignal = WSTOPSIG(status);
    threads_.push_back(thread);
    return {};
  }

  std::vector<Thread> threads_;
  std::vector<pid_t> failed_;
  int lastError_ = ESRCH;
};

struct Mapping {
  std::uint64_t start = 0, end = 0, offset = 0, inode = 0;
  std::string permissions, path;
};

std::vector<Mapping> ParseMaps(const std::string& text) {
  std::vector<Mapping> mappings;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t lineEnd = text.find('\n', at);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(at, lineEnd - at);
    at = lineEnd + 1;
    Mapping m;
    char permissions[8] = {};
    unsigned long long start, end, offset, inode;
    unsigned major, minor;
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &start, &end, permissions, &offset, &major,
                    &minor, &inode, &pathAt) < 7)
      continue;
    m.start = start, m.end = end, m.offset = offset, m.inode = inode;
    m.permissions = permissions;
    if (pathAt > 0 && static_cast<std::size_t>(pathAt) <= line.size()) m.path = line.substr(pathAt);
    mappings.push_back(std::move(m));
  }
  return mappings;
}

const Mapping* FindMapping(const std::vector<Mapping>& mappings, std::uint64_t address) {
  for (const Mapping& m : mappings)
    if (address >= m.start && address < m.end) return &m;
  return nullptr;
}

#if defined(__x86_64__)

constexpr std::uint16_t kArchitectureAmd64 = 9;
constexpr std::uint32_t kContextAmd64 = 0x00100000;
constexpr std::uint32_t kContextControl = 1, kContextInteger = 2, kContextSegments = 4, kContextFloatingPoint = 8;
constexpr std::size_t kContextSize = 0x4D0;

struct Registers {
  user_regs_struct general{};
  user_fpregs_struct floating{};
};

bool ReadThreadRegisters(pid_t tid, Registers& registers) {
  iovec general{&registers.general, sizeof registers.general};
  if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRSTATUS), &general) != 0) return false;
  iovec floating{&registers.floating, sizeof registers.floating};
  if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void*>(NT_PRFPREG), &floating) != 0)
    registers.floating = user_fpregs_struct{};
  return true;
}

// The crashed thread sits in its signal handler; the registers that matter
// are those of the fault, which the kernel saved in the handler's ucontext.
void ApplyFaultContext(const ProcessMemory& memory, std::uint64_t address, Registers& registers) {
  ucontext_t context{};
  const std::size_t needed = offsetof(ucontext_t, uc_mcontext) + sizeof(mcontext_t);
  if (!memory.Read(address, &context, needed)) return;
  const greg_t* g = context.uc_mcontext.gregs;
  user_regs_struct& r = registers.general;
  r.r8 = g[REG_R8], r.r9 = g[REG_R9], r.r10 = g[REG_R10], r.r11 = g[REG_R11];
  r.r12 = g[REG_R12], r.r13 = g[REG_R13], r.r14 = g[REG_R14], r.r15 = g[REG_R15];
  r.rdi = g[REG_RDI], r.rsi = g[REG_RSI], r.rbp = g[REG_RBP], r.rbx = g[REG_RBX];
  r.rdx = g[REG_RDX], r.rax = g[REG_RAX], r.rcx = g[REG_RCX], r.rsp = g[REG_RSP];
  r.rip = g[REG_RIP], r.eflags = g[REG_EFL];
  const auto fpState = reinterpret_cast<std::uint64_t>(context.uc_mcontext.fpregs);
  user_fpregs_struct floating{};
  if (fpState && memory.Read(fpState, &floating, sizeof floating)) registers.floating = floating;
}

// The CONTEXT record of x86-64, at the offsets its format fixes.
Record ContextRecord(const Registers& registers) {
  const user_regs_struct& r = registers.general;
  Record c(kContextSize);
  c.SetAt(0x30, kContextAmd64 | kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint, 4);
  c.SetAt(0x34, registers.floating.mxcsr, 4);
  c.SetAt(0x38, r.cs, 2), c.SetAt(0x3A, r.ds, 2), c.SetAt(0x3C, r.es, 2);
  c.SetAt(0x3E, r.fs, 2), c.SetAt(0x40, r.gs, 2), c.SetAt(0x42, r.ss, 2);
  c.SetAt(0x44, r.eflags, 4);
  const unsigned long long integers[] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi, r.r8,
                                         r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
  for (std::size_t k = 0; k < std::size(integers); ++k) c.SetAt(0x78 + 8 * k, integers[k], 8);
  // The floating-point save area is FXSAVE's layout in both worlds.
  static_assert(sizeof registers.floating == 512);
  const auto* fp = reinterpret_cast<const std::uint8_t*>(&registers.floating);
  for (std::size_t k = 0; k < 512; ++k) c.SetAt(0x100 + k, fp[k], 1);
  return c;
}

std::uint64_t StackPointer(const Registers& registers) { return registers.general.rsp; }
std::uint64_t ThreadPointer(const Registers& registers) { return registers.general.fs_base; }

Record CpuRecord(std::uint16_t& level, std::uint16_t& revision) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  Record cpu;
  __get_cpuid(0, &eax, &ebx, &ecx, &edx);
  cpu.U32(ebx).U32(edx).U32(ecx);
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const unsigned family = ((eax >> 8) & 0xF) + (((eax >> 8) & 0xF) == 0xF ? (eax >> 20) & 0xFF : 0);
  const unsigned model = ((eax >> 4) & 0xF) | ((eax >> 12) & 0xF0);
  level = static_cast<std::uint16_t>(family);
  revision = static_cast<std::uint16_t>((model << 8) | (eax & 0xF));
  cpu.U32(eax).U32(edx);
  unsigned extended = 0;
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) extended = edx;
  cpu.U32(extended);
  return cpu;
}

#endif  // __x86_64__

// A MINIDUMP_STRING: its length in bytes, then UTF-16 with a terminator.
Location AppendString(DumpFile& file, std::string_view utf8) {
  std::u16string units;
  if (auto converted = com::Utf8ToUtf16(utf8)) {
    units = std::move(*converted);
  } else {
    for (unsigned char c : utf8) units.push_back(c);
  }
  Record s;
  s.U32(static_cast<std::uint32_t>(units.size() * 2));
  for (char16_t u : units) s.U16(u);
  s.U16(0);
  return file.Append(s);
}

struct Module {
  std::uint64_t base = 0, end = 0;
  std::string path;
  // The module's own mappings, which turn file offsets into addresses.
  std::vector<const Mapping*> mappings;
  std::vector<std::uint8_t> buildId;
};

std::optional<std::uint64_t> FileOffsetToAddress(const Module& module, std::uint64_t offset) {
  for (const Mapping* m : module.mappings)
    if (offset >= m->offset && offset < m->offset + (m->end - m->start)) return m->start + (offset - m->offset);
  return std::nullopt;
}

std::vector<std::uint8_t> ReadBuildId(const ProcessMemory& memory, const Module& module) {
  Elf64_Ehdr header{};
  if (!memory.Read(module.base, &header, sizeof header) || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 512)
    return {};
  const auto headersAt = FileOffsetToAddress(module, header.e_phoff);
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!headersAt || !memory.Read(*headersAt, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return {};
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_NOTE) continue;
    const auto notesAt = FileOffsetToAddress(module, segment.p_offset);
    if (!notesAt) continue;
    std::vector<std::uint8_t> notes(std::min<std::uint64_t>(segment.p_filesz, kMaxNoteBytes));
    notes.resize(memory.ReadSome(*notesAt, notes.data(), notes.size()));
    for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
      Elf64_Nhdr note;
      std::memcpy(&note, notes.data() + at, sizeof note);
      const std::size_t nameAt = at + sizeof note;
      const std::size_t descAt = nameAt + ((note.n_namesz + 3u) & ~std::size_t{3});
      const std::size_t nextAt = descAt + ((note.n_descsz + 3u) & ~std::size_t{3});
      if (nextAt > notes.size() || descAt + note.n_descsz > notes.size()) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + nameAt, "GNU", 4) == 0)
        return {notes.begin() + descAt, notes.begin() + descAt + note.n_descsz};
      at = nextAt;
    }
  }
  return {};
}

// Each ELF file mapped from its start is a module; its mappings that follow
// with the same file make up its extent.
std::vector<Module> FindModules(const ProcessMemory& memory, const std::vector<Mapping>& mappings) {
  std::vector<Module> modules;
  for (std::size_t k = 0; k < mappings.size(); ++k) {
    const Mapping& first = mappings[k];
    if (first.offset != 0 || first.inode == 0 || first.path.empty() || first.path[0] != '/' ||
        first.permissions.empty() || first.permissions[0] != 'r')
      continue;
    char magic[SELFMAG];
    if (!memory.Read(first.start, magic, SELFMAG) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) continue;
    Module module;
    module.base = first.start;
    module.path = first.path;
    for (std::size_t j = k; j < mappings.size(); ++j) {
      const Mapping& m = mappings[j];
      if (m.path != first.path || m.inode != first.inode || (j > k && m.offset == 0)) break;
      module.end = m.end;
      module.mappings.push_back(&m);
    }
    module.buildId = ReadBuildId(memory, module);
    modules.push_back(std::move(module));
  }
  return modules;
}

std::string ReadProcFile(pid_t pid, const char* name) {
  return ReadWholeFile("/proc/" + std::to_string(pid) + "/" + name).value_or(std::string());
}

#if defined(__x86_64__)
// The thread list and the memory list (each thread's stack): what a
// debugger unwinds from. Returns where the crashed thread's context went.
Location AddThreadStreams(DumpFile& file, const CrashDescription& crash, const std::vector<pid_t>& threads,
                          const ProcessMemory& memory, const std::vector<Mapping>& mappings) {
  Record threadList, memoryList;
  threadList.U32(0);
  memoryList.U32(0);
  std::uint32_t threadCount = 0, rangeCount = 0;
  Location crashedContext;
  for (pid_t tid : threads) {
    Registers registers;
    if (!ReadThreadRegisters(tid, registers)) continue;
    if (tid == crash.thread && crash.context) ApplyFaultContext(memory, crash.context, registers);
    const Location context = file.Append(ContextRecord(registers));
    if (tid == crash.thread) crashedContext = context;

    std::uint64_t stackStart = 0;
    Location stack;
    const std::uint64_t sp = StackPointer(registers);
    const Mapping* m = FindMapping(mappings, sp);
    // A stack overflow leaves the pointer in the guard page below the stack.
    if (m && m->permissions.compare(0, 1, "r") != 0) m = FindMapping(mappings, m->end);
    if (m && m->permissions.compare(0, 1, "r") == 0) {
      stackStart = std::max(m->start, sp - std::min(sp, kStackRedZone)) & ~std::uint64_t{15};
      std::vector<std::uint8_t> bytes(std::min(m->end - stackStart, kMaxStackBytes));
      bytes.resize(memory.ReadSome(stackStart, bytes.data(), bytes.size()));
      stack = file.Append(bytes.data(), bytes.size());
      memoryList.U64(stackStart).Put(stack);
      ++rangeCount;
    }
    threadList.U32(static_cast<std::uint32_t>(tid)).U32(0).U32(0).U32(0).U64(ThreadPointer(registers));
    threadList.U64(stackStart).Put(stack).Put(context);
    ++threadCount;
  }
  threadList.SetAt(0, threadCount, 4);
  memoryList.SetAt(0, rangeCount, 4);
  file.AddStream(kThreadListStream, file.Append(threadList));
  file.AddStream(kMemoryListStream, file.Append(memoryList));
  return crashedContext;
}

void AddExceptionStream(DumpFile& file, const CrashDescription& crash, Location crashedContext) {
  Record exception;
  exception.U32(static_cast<std::uint32_t>(crash.thread)).U32(0);
  exception.U32(static_cast<std::uint32_t>(crash.signal)).U32(static_cast<std::uint32_t>(crash.code));
  exception.U64(0).U64(crash.address).U32(0).U32(0).Zeros(15 * 8).Put(crashedContext);
  file.AddStream(kExceptionStream, file.Append(exception));
}

// Each module with its path and, where it has one, its build id, by which
// a debugger finds the matching debug files.
void AddModuleStream(DumpFile& file, const ProcessMemory& memory, const std::vector<Mapping>& mappings) {
  const std::vector<Module> modules = FindModules(memory, mappings);
  Record moduleList;
  moduleList.U32(static_cast<std::uint32_t>(modules.size()));
  for (const Module& module : modules) {
    const Location name = AppendString(file, module.path);
    Location codeView;
    if (!module.buildId.empty()) {
      Record cv;
      cv.U32(kCvSignatureElfBuildId).Bytes(module.buildId.data(), module.buildId.size());
      codeView = file.Append(cv);
    }
    moduleList.U64(module.base).U32(static_cast<std::uint32_t>(module.end - module.base)).U32(0).U32(0);
    moduleList.U32(name.rva).Zeros(13 * 4).Put(codeView).Put(Location{}).U64(0).U64(0);
  }
  file.AddStream(kModuleListStream, file.Append(moduleList));
}

void AddSystemInfoStream(DumpFile& file) {
  utsname system{};
  uname(&system);
  unsigned major = 0, minor = 0, build = 0;
  std::sscanf(system.release, "%u.%u.%u", &major, &minor, &build);
  const Location description =
      AppendString(file, std::string("Linux ") + system.release + " " + system.version + " " + system.machine);
  std::uint16_t level = 0, revision = 0;
  const Record cpu = CpuRecord(level, revision);
  const long processors = sysconf(_SC_NPROCESSORS_CONF);
  Record systemInfo;
  systemInfo.U16(kArchitectureAmd64).U16(level).U16(revision);
  systemInfo.U8(static_cast<std::uint8_t>(std::clamp<long>(processors, 1, 255))).U8(0);
  systemInfo.U32(major).U32(minor).U32(build).U32(kPlatformLinux).U32(description.rva).U16(0).U16(0);
  systemInfo.Bytes(cpu.bytes().data(), cpu.bytes().size());
  file.AddStream(kSystemInfoStream, file.Append(systemInfo));
}
#endif  // __x86_64__

}  // namespace

Result<void> WriteMinidump(const CrashDescription& crash, int fd) {
#if defined(__x86_64__)
  StoppedThreads stopped(crash.pid);
  const std::vector<pid_t> threads = stopped.ids();
  if (threads.empty()) return Errno(stopped.lastError());
  ProcessMemory memory(crash.pid);
  if (!memory.Valid()) return Errno(memory.openError());
  const std::string mapsText = ReadProcFile(crash.pid, "maps");
  const std::vector<Mapping> mappings = ParseMaps(mapsText);

  constexpr std::uint32_t kStreamCount = 8;
  DumpFile file(fd, kStreamCount);
  const Location crashedContext = AddThreadStreams(file, crash, threads, memory, mappings);
  AddExceptionStream(file, crash, crashedContext);
  AddModuleStream(file, memory, mappings);
  AddSystemInfoStream(file);

  Record misc;
  misc.U32(24).U32(kMiscInfoProcessId).U32(static_cast<std::uint32_t>(crash.pid)).U32(0).U32(0).U32(0);
  file.AddStream(kMiscInfoStream, file.Append(misc));

  const std::string status = ReadProcFile(crash.pid, "status");
  file.AddStream(kLinuxProcStatusStream, file.Append(status.data(), status.size()));
  file.AddStream(kLinuxMapsStream, file.Append(mapsText.data(), mapsText.size()));
  return file.Finish();
#else
  // Only x86-64's register context is written so far; other machines get no
  // dump rather than one that no debugger could read.
  (void)crash;
  (void)fd;
  return Errno(ENOSYS);
#endif
}

}  // namespace sys
