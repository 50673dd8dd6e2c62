#include "http/nghttp2_memory.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ostrel::http {
namespace {

const std::size_t page_size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
// nghttp2's outbound frame buffer: a frame of 16 kB and its header.
constexpr std::size_t kFrameBufferSize = 16 * 1024 + 10;

// Calls nghttp2 makes.
class Blocks {
 public:
  explicit Blocks(nghttp2_mem* mem) : mem_(mem) {}
  char* malloc(std::size_t size) { return static_cast<char*>(mem_->malloc(size, mem_->mem_user_data)); }
  char* calloc(std::size_t count, std::size_t size) {
    return static_cast<char*>(mem_->calloc(count, size, mem_->mem_user_data));
  }
  char* realloc(void* block, std::size_t size) {
    return static_cast<char*>(mem_->realloc(block, size, mem_->mem_user_data));
  }
  void free(void* block) { mem_->free(block, mem_->mem_user_data); }

 private:
  nghttp2_mem* mem_;
};

std::size_t resident_pages(const void* block, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(block) & ~(page_size - 1);
  const auto length = reinterpret_cast<std::uintptr_t>(block) + size - begin;
  std::vector<unsigned char> pages((length + page_size - 1) / page_size);
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(begin), length, pages.data()), 0);
  return static_cast<std::size_t>(
      std::count_if(pages.begin(), pages.end(), [](unsigned char page) { return (page & 1) != 0; }));
}

bool all_zero(const char* block, std::size_t size) {
  return std::all_of(block, block + size, [](char c) { return c == 0; });
}

bool page_aligned(const void* block) { return reinterpret_cast<std::uintptr_t>(block) % page_size == 0; }

class Nghttp2MemoryTest : public ::testing::Test {
 protected:
  Nghttp2Memory memory_;
  Blocks blocks_{memory_.get()};
};

TEST_F(Nghttp2MemoryTest, ZeroedBlocksOfAPageAreNotResidentUntilWritten) {
  char* table = blocks_.calloc(256, 16);
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(page_aligned(table));
  EXPECT_EQ(resident_pages(table, 4096), 0U);
  EXPECT_TRUE(all_zero(table, 4096));
  table[100] = 1;
  EXPECT_EQ(resident_pages(table, 4096), 1U);

  char* small = blocks_.calloc(10, 16);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(all_zero(small, 160));
  blocks_.free(small);
  blocks_.free(table);
}

TEST_F(Nghttp2MemoryTest, ZeroedBlockThatIsAllZeroAgainIsGivenBack) {
  char* table = blocks_.calloc(256, 16);
  ASSERT_NE(table, nullptr);
  table[4000] = 7;
  table[4000] = 0;
  memory_.release_idle_pages();
  EXPECT_EQ(resident_pages(table, 4096), 0U);
  EXPECT_TRUE(all_zero(table, 4096));
  table[4000] = 7;
  EXPECT_EQ(table[4000], 7);
  blocks_.free(table);
}

TEST_F(Nghttp2MemoryTest, ZeroedBlockInUseIsKept) {
  char* table = blocks_.calloc(512, 16);
  ASSERT_NE(table, nullptr);
  table[page_size + 5] = 7;
  memory_.release_idle_pages();
  EXPECT_EQ(table[page_size + 5], 7);
  EXPECT_EQ(resident_pages(table + page_size, 1), 1U);
  blocks_.free(table);
}

TEST_F(Nghttp2MemoryTest, FrameBufferIsGivenBackAndStaysUsable) {
  char* frames = blocks_.realloc(nullptr, kFrameBufferSize);
  ASSERT_NE(frames, nullptr);
  EXPECT_TRUE(page_aligned(frames));
  std::memset(frames, 'f', kFrameBufferSize);
  memory_.note_frame(frames + 9);
  memory_.release_idle_pages();
  EXPECT_EQ(resident_pages(frames, kFrameBufferSize), 0U);
  EXPECT_TRUE(all_zero(frames, kFrameBufferSize));
  std::memset(frames, 'g', kFrameBufferSize);
  EXPECT_EQ(frames[kFrameBufferSize - 1], 'g');
  blocks_.free(frames);
}

// A large block that holds no frame (a long header field nghttp2 keeps, say) keeps its content.
TEST_F(Nghttp2MemoryTest, OtherLargeBlocksAreKept) {
  char* frames = blocks_.malloc(kFrameBufferSize);
  char* field = blocks_.malloc(20'000);
  ASSERT_NE(frames, nullptr);
  ASSERT_NE(field, nullptr);
  std::memset(field, 'v', 20'000);
  memory_.note_frame(frames);
  memory_.release_idle_pages();
  EXPECT_EQ(std::count(field, field + 20'000, 'v'), 20'000);
  blocks_.free(field);
  blocks_.free(frames);
}

TEST_F(Nghttp2MemoryTest, ResizedFrameBufferKeepsItsContentAndStaysTheFrameBuffer) {
  char* small = blocks_.realloc(nullptr, 100);
  ASSERT_NE(small, nullptr);
  std::memset(small, 's', 100);
  char* frames = blocks_.realloc(small, kFrameBufferSize);
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(std::count(frames, frames + 100, 's'), 100);
  memory_.note_frame(frames);

  std::memset(frames, 'f', kFrameBufferSize);
  char* larger = blocks_.realloc(frames, 2 * kFrameBufferSize);
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(std::count(larger, larger + kFrameBufferSize, 'f'), static_cast<std::ptrdiff_t>(kFrameBufferSize));
  memory_.release_idle_pages();
  EXPECT_EQ(resident_pages(larger, 2 * kFrameBufferSize), 0U);
  blocks_.free(larger);
}

}  // namespace
}  // namespace ostrel::http
