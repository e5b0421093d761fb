/*
 * Turns the element tree from ParseEbmlElements or ParseLiveEbmlElements into a MatroskaFile of
 * the values that tests check. ReadTopLevel requires exactly an EBML header followed by a Segment.
 * ReadSegment then hands each Segment child, by ID, to the reader for SeekHead, Cues, Info, Tracks
 * or Cluster, and each reader descends into that element's children. Every reader takes the whole
 * file span because element offsets are file offsets. SetOnce rejects a second copy of any
 * single-valued element within its parent, and the public entry points set complete_bytes last.
 */
#include "support/mkv_reader.h"

#include "support/matroska_ids.h"

namespace tandrel::test {
namespace {

// Keeps a value and refuses a second occurrence, which Matroska allows for none of
// the elements read here.
template <typename Value>
void SetOnce(std::optional<Value>& slot, Value value, const EbmlElement& element) {
  // Slots start empty, so a filled slot means an earlier copy in the same parent; the error names
  // the offset of the second copy.
  if (slot) {
    throw EbmlFormatError("element " + FormatId(element.id) + " at offset " +
                          std::to_string(element.offset) + " occurs twice in its parent");
  }
  slot = std::move(value);
}

// Header children are assigned directly, without SetOnce, so a repeated child overwrites the
// earlier value, and an absent one leaves the default 0 or empty string.
EbmlHeaderValues ReadEbmlHeader(std::span<const std::uint8_t> file, const EbmlElement& header) {
  EbmlHeaderValues values;
  for (const EbmlElement& child : header.children) {
    switch (child.id) {
      case id::kEbmlVersion:
        values.version = ReadUnsigned(file, child);
        break;
      case id::kEbmlReadVersion:
        values.read_version = ReadUnsigned(file, child);
        break;
      case id::kEbmlMaxIdLength:
        values.max_id_length = ReadUnsigned(file, child);
        break;
      case id::kEbmlMaxSizeLength:
        values.max_size_length = ReadUnsigned(file, child);
        break;
      case id::kDocType:
        values.doc_type = ReadString(file, child);
        break;
      case id::kDocTypeVersion:
        values.doc_type_version = ReadUnsigned(file, child);
        break;
      case id::kDocTypeReadVersion:
        values.doc_type_read_version = ReadUnsigned(file, child);
        break;
      default:
        break;
    }
  }
  return values;
}

void ReadInfo(std::span<const std::uint8_t> file, const EbmlElement& info, MatroskaFile& mkv) {
  // Calling SetOnce with Info's own offset also rejects a second Info, because ReadSegment calls
  // this for every Info child of the Segment.
  SetOnce(mkv.info_offset, info.offset, info);
  for (const EbmlElement& child : info.children) {
    if (child.id == id::kTimecodeScale) {
      SetOnce(mkv.timecode_scale, ReadUnsigned(file, child), child);
    } else if (child.id == id::kDuration) {
      SetOnce(mkv.duration, ReadFloat(file, child), child);
      // Where Duration's value starts in the file: an element at offset 100 with a 2-byte ID and a
      // 1-byte size gives 103.
      mkv.duration_value_offset = child.data_offset;
    } else if (child.id == id::kMuxingApp) {
      SetOnce(mkv.muxing_app, ReadString(file, child), child);
    } else if (child.id == id::kWritingApp) {
      SetOnce(mkv.writing_app, ReadString(file, child), child);
    }
  }
}

BlockAdditionMapping ReadBlockAdditionMapping(std::span<const std::uint8_t> file,
                                              const EbmlElement& mapping) {
  BlockAdditionMapping values;
  // ExtraData is gathered in a local optional so that SetOnce can catch duplicates. An absent
  // element and a zero-length one both end up as an empty vector.
  std::optional<std::vector<std::uint8_t>> extra_data;
  for (const EbmlElement& child : mapping.children) {
    if (child.id == id::kBlockAddIdType) {
      SetOnce(values.id_type, ReadUnsigned(file, child), child);
    } else if (child.id == id::kBlockAddIdExtraData) {
      SetOnce(extra_data, ReadBinary(file, child), child);
    }
  }
  values.id_extra_data = extra_data.value_or(std::vector<std::uint8_t>{});
  return values;
}

VideoSettings ReadVideo(std::span<const std::uint8_t> file, const EbmlElement& video) {
  VideoSettings values;
  for (const EbmlElement& child : video.children) {
    switch (child.id) {
      case id::kPixelWidth:
        SetOnce(values.pixel_width, ReadUnsigned(file, child), child);
        break;
      case id::kPixelHeight:
        SetOnce(values.pixel_height, ReadUnsigned(file, child), child);
        break;
      case id::kDisplayWidth:
        SetOnce(values.display_width, ReadUnsigned(file, child), child);
        break;
      case id::kDisplayHeight:
        SetOnce(values.display_height, ReadUnsigned(file, child), child);
        break;
      case id::kStereoMode:
        SetOnce(values.stereo_mode, ReadUnsigned(file, child), child);
        values.stereo_mode_value_offset = child.data_offset;
        break;
      default:
        break;
    }
  }
  return values;
}

TrackEntry ReadTrackEntry(std::span<const std::uint8_t> file, const EbmlElement& entry) {
  TrackEntry track;
  // As with ExtraData, CodecID and CodecPrivate go into local optionals only to catch duplicates;
  // absence becomes an empty string or vector.
  std::optional<std::string> codec_id;
  std::optional<std::vector<std::uint8_t>> codec_private;
  for (const EbmlElement& child : entry.children) {
    switch (child.id) {
      case id::kTrackNumber:
        SetOnce(track.track_number, ReadUnsigned(file, child), child);
        break;
      case id::kTrackUid:
        SetOnce(track.track_uid, ReadUnsigned(file, child), child);
        break;
      case id::kTrackType:
        SetOnce(track.track_type, ReadUnsigned(file, child), child);
        break;
      case id::kCodecId:
        SetOnce(codec_id, ReadString(file, child), child);
        break;
      case id::kCodecPrivate:
        SetOnce(codec_private, ReadBinary(file, child), child);
        break;
      case id::kDefaultDuration:
        SetOnce(track.default_duration, ReadUnsigned(file, child), child);
        break;
      case id::kBlockAdditionMapping:
        // Mappings may repeat, so each one is appended in file order rather than passed through
        // SetOnce.
        track.block_addition_mappings.push_back(ReadBlockAdditionMapping(file, child));
        break;
      case id::kVideo:
        SetOnce(track.video, ReadVideo(file, child), child);
        break;
      default:
        break;
    }
  }
  track.codec_id = codec_id.value_or("");
  track.codec_private = codec_private.value_or(std::vector<std::uint8_t>{});
  return track;
}

void ReadTracks(std::span<const std::uint8_t> file, const EbmlElement& tracks, MatroskaFile& mkv) {
  SetOnce(mkv.tracks_offset, tracks.offset, tracks);
  for (const EbmlElement& child : tracks.children) {
    if (child.id == id::kTrackEntry) {
      // Each TrackEntry is appended in file order, and children other than TrackEntry are skipped.
      mkv.tracks.push_back(ReadTrackEntry(file, child));
    }
  }
}

// SimpleBlock data: the track number as a vint, a signed 16-bit timecode relative
// to the cluster, a flags byte, then the frame.
SimpleBlock ReadSimpleBlock(std::span<const std::uint8_t> file, const EbmlElement& element) {
  const auto data = ReadBinary(file, element);
  const Vint track = ReadVint(data, 0);
  // The header needs the vint's bytes plus two timecode bytes and one flags byte. With a 1-byte
  // track number, data under 4 bytes is rejected, and exactly 4 bytes leaves an empty payload.
  if (data.size() < track.width + 3) {
    throw EbmlFormatError("SimpleBlock at offset " + std::to_string(element.offset) +
                          " is too short for its header");
  }
  SimpleBlock block;
  block.offset = element.offset;
  block.size_width = element.size_width;
  block.end = element.end();
  block.track_number = track.value;
  // The timecode is big-endian. It is built unsigned and then reinterpreted, so bytes FF FE give
  // 0xFFFE and then -2.
  const auto timecode = static_cast<std::uint16_t>(data[track.width] << 8 | data[track.width + 1]);
  block.relative_timecode = static_cast<std::int16_t>(timecode);
  block.flags = data[track.width + 2];
  block.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(track.width + 3), data.end());
  return block;
}

Cluster ReadCluster(std::span<const std::uint8_t> file, const EbmlElement& element) {
  Cluster cluster;
  cluster.offset = element.offset;
  cluster.size_width = element.size_width;
  // For an unknown size, end below is data_offset plus the size of the complete children, not a
  // size written in the file.
  cluster.size_known = !element.unknown_size;
  cluster.end = element.end();
  for (const EbmlElement& child : element.children) {
    if (child.id == id::kTimecode) {
      SetOnce(cluster.timecode, ReadUnsigned(file, child), child);
    } else if (child.id == id::kSimpleBlock) {
      // Each SimpleBlock is appended in file order, and any short one aborts the whole read.
      cluster.blocks.push_back(ReadSimpleBlock(file, child));
    }
  }
  return cluster;
}

void ReadSeekHead(std::span<const std::uint8_t> file, const EbmlElement& seek_head,
                  MatroskaFile& mkv) {
  SetOnce(mkv.seek_head_offset, seek_head.offset, seek_head);
  for (const EbmlElement& seek : seek_head.children) {
    if (seek.id != id::kSeek) continue;
    std::optional<std::vector<std::uint8_t>> seek_id;
    std::optional<std::uint64_t> position;
    for (const EbmlElement& child : seek.children) {
      if (child.id == id::kSeekId) {
        SetOnce(seek_id, ReadBinary(file, child), child);
      } else if (child.id == id::kSeekPosition) {
        SetOnce(position, ReadUnsigned(file, child), child);
      }
    }
    // The 1-to-4-byte limit keeps the packed ID within 32 bits. An empty SeekID would name no
    // element, so it is refused along with a missing position.
    if (!seek_id || seek_id->empty() || seek_id->size() > 4 || !position) {
      throw EbmlFormatError("Seek at offset " + std::to_string(seek.offset) +
                            " lacks a SeekID of 1 to 4 bytes or a SeekPosition");
    }
    SeekEntry entry;
    // Big-endian packing turns bytes 15 49 A9 66 into 0x1549A966, the same form as id::kInfo.
    for (const std::uint8_t byte : *seek_id) entry.id = entry.id << 8 | byte;
    entry.position = *position;
    mkv.seek_entries.push_back(entry);
  }
}

void ReadCues(std::span<const std::uint8_t> file, const EbmlElement& cues, MatroskaFile& mkv) {
  SetOnce(mkv.cues_offset, cues.offset, cues);
  for (const EbmlElement& point : cues.children) {
    if (point.id != id::kCuePoint) continue;
    // CueTime is read in a separate first pass, so every CueTrackPositions of the point gets it
    // wherever it sits among them; without one, time stays empty.
    std::optional<std::uint64_t> time;
    for (const EbmlElement& child : point.children) {
      if (child.id == id::kCueTime) SetOnce(time, ReadUnsigned(file, child), child);
    }
    for (const EbmlElement& positions : point.children) {
      if (positions.id != id::kCueTrackPositions) continue;
      CuePointEntry entry;
      entry.time = time;
      for (const EbmlElement& child : positions.children) {
        if (child.id == id::kCueTrack) {
          SetOnce(entry.track, ReadUnsigned(file, child), child);
        } else if (child.id == id::kCueClusterPosition) {
          SetOnce(entry.cluster_position, ReadUnsigned(file, child), child);
        }
      }
      // Each CueTrackPositions yields one entry. A point covering two tracks gives two entries
      // with the same time, and a point with none gives no entry.
      mkv.cue_points.push_back(entry);
    }
  }
}

void ReadSegment(std::span<const std::uint8_t> file, const EbmlElement& segment,
                 MatroskaFile& mkv) {
  // The Segment's layout is recorded even when its size is unknown; segment_size is then what its
  // complete children take.
  mkv.segment_offset = segment.offset;
  mkv.segment_size_width = segment.size_width;
  mkv.segment_data_offset = segment.data_offset;
  mkv.segment_size = segment.data_size;
  mkv.segment_size_known = !segment.unknown_size;
  for (const EbmlElement& child : segment.children) {
    // Every child ID is recorded in order before the switch, including IDs that no reader handles.
    mkv.segment_children.push_back(child.id);
    switch (child.id) {
      case id::kSeekHead:
        ReadSeekHead(file, child, mkv);
        break;
      case id::kCues:
        ReadCues(file, child, mkv);
        break;
      case id::kInfo:
        ReadInfo(file, child, mkv);
        break;
      case id::kTracks:
        ReadTracks(file, child, mkv);
        break;
      case id::kCluster:
        // Clusters are kept in file order, each with its own offset and end, so a test can compare
        // them with Cue and Seek positions.
        mkv.clusters.push_back(ReadCluster(file, child));
        break;
      default:
        break;
    }
  }
}

MatroskaFile ReadTopLevel(std::span<const std::uint8_t> file,
                          const std::vector<EbmlElement>& top_level) {
  // Exactly two top-level elements are accepted. The message lists every ID found, so a file with
  // only a header reports " 0x1A45DFA3".
  if (top_level.size() != 2 || top_level[0].id != id::kEbml || top_level[1].id != id::kSegment) {
    std::string found;
    for (const EbmlElement& element : top_level) {
      found += ' ';
      found += FormatId(element.id);
    }
    throw EbmlFormatError(
        "a Matroska file must hold an EBML header followed by one Segment and nothing "
        "else; its top-level elements are" +
        found);
  }
  MatroskaFile mkv;
  mkv.ebml = ReadEbmlHeader(file, top_level[0]);
  // The Segment's readers fill mkv in place because several child kinds write into the same
  // MatroskaFile.
  ReadSegment(file, top_level[1], mkv);
  return mkv;
}

}  // namespace

MatroskaFile ReadMatroska(std::span<const std::uint8_t> file) {
  // ParseEbmlElements has already required the elements to fill the input exactly, so the whole
  // file counts as complete.
  MatroskaFile mkv = ReadTopLevel(file, ParseEbmlElements(file));
  mkv.complete_bytes = file.size();
  return mkv;
}

MatroskaFile ReadLiveMatroska(std::span<const std::uint8_t> file) {
  const LiveElements live = ParseLiveEbmlElements(file);
  MatroskaFile mkv = ReadTopLevel(file, live.top_level);
  // complete_bytes falls short of the file size exactly when the live parse left out an element
  // that the end of the file cut off.
  mkv.complete_bytes = live.complete_bytes;
  return mkv;
}

}  // namespace tandrel::test
