// block_queue.cpp - bounded, never blocking the producer.
#include "block_queue.h"

namespace qelrec {

bool BlockQueue::push(Block&& b) {
  std::lock_guard<std::mutex> lock(m_);
  const size_t n = bytes(b);
  if (used_ + n > capacity_) {
    if (pendingLost_ == 0) pendingFrom_ = b.firstFrame - b.lostBefore;
    pendingLost_ += b.lostBefore + b.frames;
    dropped_ += b.frames;
    return false;
  }
  if (pendingLost_ > 0) {
    // The gap in front now reaches back to the first dropped frame.
    b.lostBefore = b.firstFrame - pendingFrom_;
    pendingLost_ = 0;
  }
  used_ += n;
  q_.push_back(std::move(b));
  cv_.notify_one();
  return true;
}

bool BlockQueue::pop(Block& b) {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return !q_.empty() || closed_; });
  if (!q_.empty()) {
    b = std::move(q_.front());
    q_.pop_front();
    used_ -= bytes(b);
    return true;
  }
  if (pendingLost_ > 0) {
    // Frames dropped at the very end: an empty block carries them.
    b = Block{};
    b.firstFrame = pendingFrom_ + pendingLost_;
    b.lostBefore = pendingLost_;
    pendingLost_ = 0;
    return true;
  }
  return false;
}

void BlockQueue::close() {
  std::lock_guard<std::mutex> lock(m_);
  closed_ = true;
  cv_.notify_all();
}

uint64_t BlockQueue::droppedFrames() const {
  std::lock_guard<std::mutex> lock(m_);
  return dropped_;
}

double BlockQueue::fill() const {
  std::lock_guard<std::mutex> lock(m_);
  return capacity_ == 0 ? 0.0 : static_cast<double>(used_) / static_cast<double>(capacity_);
}

}  // namespace qelrec
