#include "util/zeroed_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace orvelle::util {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

ZeroedPages::ZeroedPages(std::size_t bytes) : size_(bytes) {
  if (bytes == 0) return;
  // A table of a huge page or more starts at one, so that every page of it
  // can be huge: a mapping that much larger is cut down to it.
  const bool huge = bytes >= kHugePage;
  const std::size_t mapped = huge ? bytes + kHugePage : bytes;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  if (!huge) {
    data_ = memory;
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > begin) ::munmap(memory, aligned - begin);
  const std::uintptr_t end = begin + mapped;
  const std::uintptr_t used_end = aligned + bytes;
  const std::uintptr_t tail = (used_end + 4095) & ~std::uintptr_t{4095};
  if (end > tail) ::munmap(reinterpret_cast<void*>(tail), end - tail);
  data_ = reinterpret_cast<void*>(aligned);
  ask_for_huge_pages(data_, bytes);
}

ZeroedPages::~ZeroedPages() { release(); }

ZeroedPages::ZeroedPages(const ZeroedPages& other) : ZeroedPages(other.size_) {
  if (size_ > 0) std::memcpy(data_, other.data_, size_);
}

ZeroedPages& ZeroedPages::operator=(const ZeroedPages& other) {
  if (this != &other) *this = ZeroedPages(other);
  return *this;
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void ZeroedPages::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void ask_for_huge_pages(void* data, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  // Only a hint: a kernel without them serves small pages all the same.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace orvelle::util
