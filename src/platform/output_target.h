// The output must be a regular file: its sizes, Duration and SeekHead are
// written in place when the file ends, which a pipe, FIFO, socket, terminal
// or other device cannot take. It is checked before any input is read, and
// opened without waiting on a FIFO for a reader.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tandrel::platform {

// What the output's name leads to now, links followed.
enum class OutputTarget : uint8_t {
  Absent,          // nothing that can be seen: opening it creates a regular file
  RegularFile,     // it is overwritten
  NotRegularFile,  // a pipe, FIFO, socket, terminal or other device, a directory
};

OutputTarget InspectOutputTarget(const char* utf8_name);

enum class OutputOpen : uint8_t {
  Opened,
  NotRegularFile,  // what was opened (the name changed hands since it was inspected) is closed
  Failed,
};

// Creates or truncates `name` for binary writing, as fopen "wb" does, and
// keeps it open in `file` only when it is a regular file. A FIFO without a
// reader is refused at once rather than waited on.
OutputOpen OpenOutputFile(const char* utf8_name, std::FILE*& file);

}  // namespace tandrel::platform
