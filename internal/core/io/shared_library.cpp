#include "internal/core/io/shared_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "internal/core/value/error.h"

namespace wexel {

namespace {

// The relocations that fill a slot with the address of a function of
// another library: the call slots and the slots of a taken address.
#if defined(__x86_64__)
constexpr uint32_t kCallSlot = R_X86_64_JUMP_SLOT, kAddressSlot = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr uint32_t kCallSlot = R_AARCH64_JUMP_SLOT, kAddressSlot = R_AARCH64_GLOB_DAT;
#else
constexpr uint32_t kCallSlot = ~0u, kAddressSlot = ~0u;  // not rerouted here
#endif

// The pages of the loaded object at `base` that the loader made read-only
// once it had filled their slots (the library is opened with RTLD_NOW, so
// its call slots lie there): whole pages, as the loader protects them.
struct ReadOnlyPages {
  uintptr_t base = 0;
  uintptr_t begin = 0, end = 0;
};

int findReadOnlyPages(dl_phdr_info* info, size_t, void* data) {
  auto* r = static_cast<ReadOnlyPages*>(data);
  if (info->dlpi_addr != r->base) return 0;
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_GNU_RELRO) {
      uintptr_t start = r->base + info->dlpi_phdr[i].p_vaddr;
      r->begin = start & ~(page - 1);
      r->end = (start + info->dlpi_phdr[i].p_memsz) & ~(page - 1);
    }
  return 1;
}

// Stores `to` in a slot, opening its page for the write if it is read-only.
bool writeSlot(void** slot, void* to, const ReadOnlyPages& ro) {
  auto at = reinterpret_cast<uintptr_t>(slot);
  if (at < ro.begin || at >= ro.end) {
    *slot = to;
    return true;
  }
  const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
  void* first = reinterpret_cast<void*>(at & ~(page - 1));
  if (::mprotect(first, page, PROT_READ | PROT_WRITE) != 0) return false;
  *slot = to;
  ::mprotect(first, page, PROT_READ);
  return true;
}

// The slots of a loaded object through which its own calls of a function
// of another library go: a function has one call slot, and one more if its
// address is taken.
struct ImportSlots {
  uintptr_t base = 0;
  void** slots[4];
  size_t count = 0;
};

// Finds the slots of `name` in the object `handle`; false when there are
// none, or they cannot be told on this platform.
bool findImportSlots(void* handle, const char* name, ImportSlots& out) {
  if (kCallSlot == ~0u) return false;
  link_map* lm = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return false;
  const auto base = uintptr_t(lm->l_addr);
  // The dynamic section's addresses: the loader has moved them by the
  // object's base where it could write them, not everywhere.
  auto addr = [base](ElfW(Addr) a) { return uintptr_t(a) >= base ? uintptr_t(a) : uintptr_t(a) + base; };
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  const ElfW(Rela)* tables[2] = {nullptr, nullptr};
  size_t sizes[2] = {0, 0};
  bool rela = true;
  for (const ElfW(Dyn)* d = lm->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(addr(d->d_un.d_ptr)); break;
      case DT_STRTAB: names = reinterpret_cast<const char*>(addr(d->d_un.d_ptr)); break;
      case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(addr(d->d_un.d_ptr)); break;
      case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
      case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(addr(d->d_un.d_ptr)); break;
      case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
      case DT_PLTREL: rela = d->d_un.d_val == DT_RELA; break;
      default: break;
    }
  }
  if (!symbols || !names || !rela) return false;
  out.base = base;
  out.count = 0;
  for (int t = 0; t < 2; ++t) {
    if (!tables[t]) continue;
    for (size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
      const ElfW(Rela)& r = tables[t][i];
      uint32_t type = uint32_t(ELF64_R_TYPE(r.r_info));
      if (type != kCallSlot && type != kAddressSlot) continue;
      const ElfW(Sym)& sym = symbols[ELF64_R_SYM(r.r_info)];
      if (sym.st_shndx != SHN_UNDEF || std::strcmp(names + sym.st_name, name) != 0) continue;
      if (out.count == std::size(out.slots)) return false;
      out.slots[out.count++] = reinterpret_cast<void**>(base + r.r_offset);
    }
  }
  return out.count > 0;
}

}  // namespace

void* SharedLibrary::redirectImport(const char* name, void* to) noexcept {
  return load() ? redirectLoaded(name, to) : nullptr;
}

void* SharedLibrary::redirectLoaded(const char* name, void* to) noexcept {
  ImportSlots found;
  if (!findImportSlots(handle_, name, found)) return nullptr;
  ReadOnlyPages ro;
  ro.base = found.base;
  ::dl_iterate_phdr(findReadOnlyPages, &ro);
  void* before = *found.slots[0];
  for (size_t i = 0; i < found.count; ++i) {
    if (writeSlot(found.slots[i], to, ro)) continue;
    while (i-- > 0) writeSlot(found.slots[i], before, ro);  // all or nothing
    return nullptr;
  }
  return before;
}

void* SharedLibrary::importedFunction(const char* name) noexcept {
  ImportSlots found;
  if (!load() || !findImportSlots(handle_, name, found)) return nullptr;
  return *found.slots[0];
}

bool SharedLibrary::load() noexcept {
  std::call_once(once_, [this] {
    // Local: a library loaded later binds none of its names to this one.
    handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (handle_ && environment_ && environment_->route)
      environmentRouted_ = redirectLoaded("getenv", reinterpret_cast<void*>(environment_->route)) != nullptr;
    if (!handle_) {
      const char* why = ::dlerror();
      error_ = std::make_unique<const std::string>(std::string(what_) + " (" + soname_ + ") is not available: " +
                                                   (why ? why : "cannot be loaded"));
    }
  });
  return handle_ != nullptr;
}

std::string SharedLibrary::failure() {
  return load() ? std::string() : *error_;
}

void* SharedLibrary::symbol(const char* name) {
  if (!load()) raise(*error_);
  // A library older than the one the program was built against can lack a
  // function; that is a failure of the call, not of the process.
  void* p = ::dlsym(handle_, name);
  if (!p) raise(std::string(what_) + " (" + soname_ + ") has no function " + name);
  return p;
}

void* SharedLibrary::symbolIfAny(const char* name) noexcept { return load() ? ::dlsym(handle_, name) : nullptr; }

}  // namespace wexel
