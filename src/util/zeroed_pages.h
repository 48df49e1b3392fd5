#pragma once

#include <cstddef>

// Memory taken from the kernel as it is, not from the heap: it reads as zero
// until written, costs nothing until then, and goes back to the kernel at
// once when freed. For large tables of random access that grow by doubling:
// the heap would zero them page by page, and may keep a freed table after
// it has been replaced by a larger one.
namespace orvelle::util {

class ZeroedPages {
 public:
  ZeroedPages() = default;
  // bytes of zero bytes. Once they span a huge page, they start at one and
  // ask for huge pages: with small ones nearly every random access misses
  // the TLB. Throws std::bad_alloc.
  explicit ZeroedPages(std::size_t bytes);
  ~ZeroedPages();
  // A copy holds the same bytes in pages of its own; memory moved from is
  // empty.
  ZeroedPages(const ZeroedPages& other);
  ZeroedPages& operator=(const ZeroedPages& other);
  ZeroedPages(ZeroedPages&& other) noexcept;
  ZeroedPages& operator=(ZeroedPages&& other) noexcept;

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Asks for huge pages for the whole pages within [data, data + bytes), as
// ZeroedPages does for its own; for a large buffer of random access that
// comes from elsewhere.
void ask_for_huge_pages(void* data, std::size_t bytes);

}  // namespace orvelle::util
