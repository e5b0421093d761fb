/*
 * Keeps held frames in decode order in a ring buffer that grows when full, and gives each one a
 * display slot in picture order count order. Showing picks the unshown frame with the lowest count
 * and stamps it with the next slot. Frames leave only from the front, so a shown frame waits
 * behind an older unshown one.
 */
#include "mux/display_order.h"

#include <utility>

namespace tandrel {
namespace {

// Each call to ShowLowest shows exactly one of these frames, so the callers loop on this count.
uint32_t Waiting(DisplayOrder& order) {
  uint32_t waiting = 0;
  for (size_t i = 0; i < order.count; ++i) {
    if (!HeldAt(order, i).shown) waiting += 1;
  }
  return waiting;
}

// Shows the waiting frame with the lowest count; with equal counts, the
// first decoded.
void ShowLowest(DisplayOrder& order) {
  HeldFrame* lowest = nullptr;
  for (size_t i = 0; i < order.count; ++i) {
    HeldFrame& frame = HeldAt(order, i);
    // The strict less-than keeps the earlier decoded frame on a tie.
    if (!frame.shown && (lowest == nullptr || frame.pic_order_cnt < lowest->pic_order_cnt)) {
      lowest = &frame;
    }
  }
  if (lowest != nullptr) ShowNow(order, *lowest);
}

}  // namespace

HeldFrame& HoldFrame(DisplayOrder& order) {
  if (order.count == order.ring.size()) {
    // Grow, keeping the held frames in order from the start.
    std::vector<HeldFrame> grown(order.ring.size() * 2 + 4);
    for (size_t i = 0; i < order.count; ++i) grown[i] = std::move(HeldAt(order, i));
    order.ring = std::move(grown);
    order.first = 0;
  }
  HeldFrame& frame = order.ring[(order.first + order.count) % order.ring.size()];
  order.count += 1;
  frame.head = BlockHead{};
  // Clearing keeps the vector's capacity, so the payload storage is reused.
  frame.payload.clear();
  frame.pic_order_cnt = 0;
  frame.shown = false;
  frame.pes_timed = false;
  frame.pts = 0;
  return frame;
}

void ShowAllWaiting(DisplayOrder& order) {
  for (uint32_t waiting = Waiting(order); waiting > 0; --waiting) ShowLowest(order);
}

void ShowBeyondReorderLimit(DisplayOrder& order, uint32_t reorder_limit) {
  for (uint32_t waiting = Waiting(order); waiting > reorder_limit; --waiting) ShowLowest(order);
}

void ShowNow(DisplayOrder& order, HeldFrame& frame) {
  // Slot 3 becomes 6 ticks, because each frame lasts two clock ticks.
  frame.head.time.ticks = 2 * order.next_slot;
  order.next_slot += 1;
  frame.shown = true;
}

bool FrontIsShown(const DisplayOrder& order) {
  return order.count > 0 && order.ring[order.first].shown;
}

void PopFront(DisplayOrder& order) {
  order.first = (order.first + 1) % order.ring.size();
  order.count -= 1;
}

}  // namespace tandrel
