// Call stacks by frame pointers, formatted with the dynamic symbol table.
//
// The walk reads each frame record through process_vm_readv on our own
// process, which fails cleanly on unreadable memory instead of faulting, so
// it is safe on a corrupt stack and inside a signal handler.
#include <osApiWrappers/kvl_callStack.h>
#include <osApiWrappers/kvl_critSec.h>
#include <util/kvl_safeArg.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
constexpr uintptr_t MAX_FRAME_SIZE = 16 << 20; // a larger step means the chain is broken

bool read_own_memory(const void *addr, void *out, size_t size)
{
  iovec local{out, size};
  iovec remote{const_cast<void *>(addr), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == ssize_t(size);
}

std::mutex &symbol_lock()
{
  static std::mutex m;
  return m;
}

struct MainImage
{
  uintptr_t base = 0;
  uintptr_t preferred = 0;
};

int find_main_image(dl_phdr_info *info, size_t, void *data)
{
  MainImage &img = *static_cast<MainImage *>(data);
  img.base = info->dlpi_addr;
  for (int i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_LOAD)
    {
      img.preferred = info->dlpi_phdr[i].p_vaddr & ~uintptr_t(0xFFF);
      img.base += img.preferred;
      break;
    }
  return 1; // the first object is the program itself
}

const char *base_name(const char *path)
{
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}
} // namespace

int call_stack_from_frame(void **stack, int capacity, void *ip, void *frame_pointer)
{
  int n = 0;
  if (capacity <= 0)
    return 0;
  stack[n++] = ip;
  uintptr_t fp = uintptr_t(frame_pointer);
  while (n < capacity && fp && (fp & 7) == 0)
  {
    uintptr_t record[2]; // caller's frame pointer, return address
    if (!read_own_memory(reinterpret_cast<void *>(fp), record, sizeof(record)) || record[1] < 4096)
      break;
    stack[n++] = reinterpret_cast<void *>(record[1]);
    if (record[0] <= fp || record[0] - fp > MAX_FRAME_SIZE)
      break;
    fp = record[0];
  }
  return n;
}

__attribute__((noinline)) int capture_call_stack(void **stack, int capacity, int skip)
{
  void *tmp[128];
  int want = capacity + skip + 1;
  if (want > 128)
    want = 128;
  void *callerFrame = *static_cast<void **>(__builtin_frame_address(0));
  int n = call_stack_from_frame(tmp, want, __builtin_return_address(0), callerFrame);
  int from = skip < n ? skip : n;
  int stored = 0;
  for (int i = from; i < n && stored < capacity; i++)
    stack[stored++] = tmp[i];
  if (stored < capacity)
    stack[stored] = reinterpret_cast<void *>(~uintptr_t(0));
  return stored;
}

void init_call_stack_symbols()
{
  // dladdr needs no set-up; resolving one address early loads what it needs
  // so that later lookups do not allocate for the first time in a bad state.
  Dl_info info;
  dladdr(reinterpret_cast<void *>(&init_call_stack_symbols), &info);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0)
  {
    exe[n] = 0;
    register_module_symbols(exe, nullptr, 0);
  }
}

int format_call_stack(char *buf, int size, void *const *stack, int count)
{
  if (!buf || size < 1)
    return 0;
  int frames = 0;
  while (frames < count && stack[frames] != reinterpret_cast<void *>(~uintptr_t(0)))
    frames++;
  if (frames == 0)
    return kvl_snprintf(buf, size, "n/a");

  std::lock_guard<std::mutex> guard(symbol_lock());
  MainImage img;
  dl_iterate_phdr(find_main_image, &img);
  uintptr_t delta = img.base > img.preferred ? img.base - img.preferred : img.preferred - img.base;
  int len = kvl_snprintf(buf, size, "Call stack (%d frames, imgbase: %zX, reloc delta %c%zX):\n", frames, (uint64_t)img.base,
    img.base >= img.preferred ? '+' : '-', (uint64_t)delta);
  for (int i = 0; i < frames && len < size - 1; i++)
  {
    uintptr_t addr = uintptr_t(stack[i]);
    len += kvl_snprintf(buf + len, size - len, "  %-8llX ", (uint64_t)addr);
    Dl_info info{};
    void *symEntry = nullptr;
    if (dladdr1(stack[i], &info, &symEntry, RTLD_DL_SYMENT) && info.dli_fname)
      len += kvl_snprintf(buf + len, size - len, "%s! ", base_name(info.dli_fname));
    if (info.dli_sname)
    {
      int status = 0;
      char *demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      unsigned offset = unsigned(addr - uintptr_t(info.dli_saddr));
      unsigned symSize = symEntry ? unsigned(static_cast<const ElfW(Sym) *>(symEntry)->st_size) : 0;
      len += kvl_snprintf(buf + len, size - len, "%s  +%u/%u", status == 0 && demangled ? demangled : info.dli_sname, offset,
        symSize);
      ::free(demangled);
    }
    else
      len += kvl_snprintf(buf + len, size - len, " ?");
    len += kvl_snprintf(buf + len, size - len, "\n");
  }
  return len;
}
