#include "study/key_memory.h"

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

void* allocate(std::size_t n, const char*, int) {
  if (n > SIZE_MAX - sizeof(Header)) return nullptr;
  Header h;
  h.size = n;
  void* block = nullptr;
  if (n >= kLarge) {
    if (auto m = platform::map_huge(n + sizeof(Header))) {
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
    platform::unmap_huge(h->mapping);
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

}  // namespace talvo::study
