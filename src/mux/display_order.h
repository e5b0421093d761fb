// Display order: frames are written in decode order, but shown in the order
// of their picture order counts, one frame duration apart. A frame's time is
// known once no frame still to come can be shown before it: when more frames
// wait for their turn than the stream may reorder, or when an IDR picture
// starts a new order. Until then frames are held, with a copy of their
// payload; at most the stream's reorder depth (or its DPB size) plus one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mkv/mkv_writer.h"

namespace tandrel {

struct HeldFrame {
  BlockHead head;                // its time is set once the frame is shown
  std::vector<uint8_t> payload;  // the frame's units; the storage is reused
  int32_t pic_order_cnt = 0;
  bool shown = false;  // its time is known
  // Timed by its PES presentation stamp (unwrapped), once the stamp shown
  // first is known.
  bool pes_timed = false;
  int64_t pts = 0;
};

struct DisplayOrder {
  std::vector<HeldFrame> ring;  // held frames, oldest first from `first`
  size_t first = 0;
  size_t count = 0;
  int64_t next_slot = 0;  // the display position of the next frame shown
};

// Frames held, in decode order.
inline HeldFrame& HeldAt(DisplayOrder& order, size_t i) {
  return order.ring[(order.first + i) % order.ring.size()];
}

// A new frame at the end of the queue, payload emptied.
HeldFrame& HoldFrame(DisplayOrder& order);

// Shows every frame still waiting, in picture order count order: the frames
// before an IDR picture, or at the end of the stream.
void ShowAllWaiting(DisplayOrder& order);

// Shows the waiting frames with the lowest counts while more than
// `reorder_limit` of them wait.
void ShowBeyondReorderLimit(DisplayOrder& order, uint32_t reorder_limit);

// Shows `frame` at the next display position, two clock ticks a frame.
void ShowNow(DisplayOrder& order, HeldFrame& frame);

// The oldest held frame, once shown, leaves the queue for writing.
bool FrontIsShown(const DisplayOrder& order);
void PopFront(DisplayOrder& order);

}  // namespace tandrel
