#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "player/native/media/media.hpp"

namespace korvel_player::native::media::detail {
namespace {

constexpr std::size_t pooled_from = 1u << 20;
constexpr std::size_t pool_size = frame_queue_capacity + 1;  // the queue and the frame on screen

struct Block {
  void* data;
  std::size_t bytes;
};

std::mutex pool_mutex;
std::vector<Block>& pool() {
  static auto* blocks = new std::vector<Block>();  // never destroyed: frames may outlive main
  return *blocks;
}

}  // namespace

void* take_pixel_block(std::size_t bytes) {
  if (bytes >= pooled_from) {
    std::lock_guard lock(pool_mutex);
    auto& blocks = pool();
    for (std::size_t i = 0; i < blocks.size(); ++i)
      if (blocks[i].bytes == bytes) {
        void* data = blocks[i].data;
        blocks[i] = blocks.back();
        blocks.pop_back();
        return data;
      }
  }
  void* data = std::malloc(bytes == 0 ? 1 : bytes);
  if (!data) throw std::bad_alloc();
  return data;
}

void give_pixel_block(void* block, std::size_t bytes) noexcept {
  if (bytes >= pooled_from) {
    std::lock_guard lock(pool_mutex);
    auto& blocks = pool();
    if (blocks.size() < pool_size) {
      try {
        blocks.push_back({block, bytes});
        return;
      } catch (...) {
      }
    } else {
      // Keep the newest size: a stream that changed size leaves old blocks behind.
      std::free(blocks.front().data);
      blocks.front() = {block, bytes};
      return;
    }
  }
  std::free(block);
}

}  // namespace korvel_player::native::media::detail
