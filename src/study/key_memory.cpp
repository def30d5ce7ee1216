#include "study/key_memory.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/huge_pages.h"

namespace talvo::study {

namespace {

// Blocks from this size on are mapped apart; OpenSSL allocates nothing that
// large but the key derivation's table.
constexpr std::size_t kLarge = std::size_t{16} << 20;

// Every block starts with this header (its size keeps the bytes after it
// aligned as malloc's are); a mapped block's header also tells what to unmap.
struct alignas(16) Header {
  std::size_t size = 0;
  platform::HugeMapping mapping;  // base == nullptr: from malloc
};
static_assert(sizeof(Header) % alignof(std::max_align_t) == 0);

Header* header_of(void* p) {
  return reinterpret_cast<Header*>(static_cast<unsigned char*>(p) - sizeof(Header));
}

// A table let go while a KeptKeyTable is held, for the next derivation: a
// fresh one costs the first touch of 64 MB again.
std::mutex spare_mutex;
int spare_holders = 0;
std::optional<platform::HugeMapping> spare;

std::size_t room(const platform::HugeMapping& m) {
  return m.length -
         static_cast<std::size_t>(static_cast<unsigned char*>(m.data) - static_cast<unsigned char*>(m.base));
}

std::optional<platform::HugeMapping> take_mapping(std::size_t bytes) {
  {
    std::lock_guard lock(spare_mutex);
    if (spare && room(*spare) >= bytes) {
      auto m = *spare;
      spare.reset();
      return m;
    }
  }
  return platform::map_huge(bytes);
}

void give_mapping(const platform::HugeMapping& m) {
  {
    std::lock_guard lock(spare_mutex);
    if (spare_holders > 0 && !spare) {
      spare = m;
      return;
    }
  }
  platform::unmap_huge(m);
}

void* allocate(std::size_t n, const char*, int) {
  if (n > SIZE_MAX - sizeof(Header)) return nullptr;
  Header h;
  h.size = n;
  void* block = nullptr;
  if (n >= kLarge) {
    if (auto m = take_mapping(n + sizeof(Header))) {
      h.mapping = *m;
      block = m->data;
    }
  }
  if (!block) block = std::malloc(n + sizeof(Header));
  if (!block) return nullptr;
  std::memcpy(block, &h, sizeof h);
  return static_cast<unsigned char*>(block) + sizeof(Header);
}

void release(void* p, const char*, int) {
  if (!p) return;
  Header* h = header_of(p);
  if (h->mapping.base)
    give_mapping(h->mapping);
  else
    std::free(h);
}

void* reallocate(void* p, std::size_t n, const char* file, int line) {
  if (!p) return allocate(n, file, line);
  if (n == 0) {
    release(p, file, line);
    return nullptr;
  }
  Header* h = header_of(p);
  if (!h->mapping.base && n < kLarge) {
    if (n > SIZE_MAX - sizeof(Header)) return nullptr;
    void* block = std::realloc(h, n + sizeof(Header));
    if (!block) return nullptr;
    static_cast<Header*>(block)->size = n;
    return static_cast<unsigned char*>(block) + sizeof(Header);
  }
  void* moved = allocate(n, file, line);
  if (!moved) return nullptr;
  std::memcpy(moved, p, h->size < n ? h->size : n);
  release(p, file, line);
  return moved;
}

}  // namespace

bool key_derivation_on_huge_pages() {
  if (!platform::huge_pages_on_request()) return false;
  return CRYPTO_set_mem_functions(allocate, reallocate, release) == 1;
}

KeptKeyTable::KeptKeyTable() {
  std::lock_guard lock(spare_mutex);
  ++spare_holders;
}

KeptKeyTable::~KeptKeyTable() {
  std::optional<platform::HugeMapping> dropped;
  {
    std::lock_guard lock(spare_mutex);
    if (--spare_holders == 0) dropped = std::exchange(spare, std::nullopt);
  }
  if (dropped) platform::unmap_huge(*dropped);
}

}  // namespace talvo::study
