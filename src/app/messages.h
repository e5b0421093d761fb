// Every console text of the tool, in one place. Texts are exact: scripts and
// users match them.
#pragma once

#include "app/version.h"

namespace tandrel::messages {

// Standard output. The usage text is the banner, then a line feed for --help
// or -h, or the missing-names error run together with it when file names are
// missing, then kUsage.
inline constexpr char kBanner[] = "Tandrel (Version " TANDREL_VERSION ")";
inline constexpr char kMissingFileNames[] =
    "Error: not all files-names are given (input: 264, mvc; output: mkv) \n";
inline constexpr char kUsage[] =
    "Usage: tandrel file.264 file.mvc result.mkv [-y] [-r] [--cues | --no-cues]\n"
    "       tandrel both-views.ssif|.m2ts|.h264 result.mkv [-y] [-r] [--cues | --no-cues]\n"
    "       tandrel --help | -h | --version\n"
    "->     input files file.264 file.mvc; output file result.mkv;\n"
    "->     file.264: the base view, an H.264/AVC Annex B elementary stream\n"
    "->     file.mvc: its MVC dependent view, an Annex B elementary stream\n"
    "->     both-views: one input of both views, a transport stream (.m2ts, .ssif, .ts)\n"
    "->         or an Annex B stream of base and dependent view units\n"
    "->     result.mkv: a regular file, not a pipe or device (sizes are written in place)\n"
    "->     optional -y to automatically overwrite output file\n"
    "->     optional -r to set stereo mode \" right eye first\" (default is left)\n"
    "->     optional --cues for the seeking index (SeekHead and Cues), written by default\n"
    "->     optional --no-cues to leave the seeking index out\n"
    "->     --help or -h for this text, --version for the version\n";
// --version.
inline constexpr char kVersionLine[] = "tandrel " TANDREL_VERSION "\n";

// Standard output, each followed by the file name and a line feed.
inline constexpr char kCannotOpenH264[] = "Error: could not open h264-file ";
inline constexpr char kCannotOpenMvc[] = "Error: could not open mvc-file ";
inline constexpr char kCannotCreateMkv[] = "Error: could not create mkv-file ";
// Followed by the output name and kOverwriteQuestion.
inline constexpr char kFileExists[] = "file exists: ";
inline constexpr char kOverwriteQuestion[] = "; overwrite? (y/n): ";

// Stream-structure errors on standard output.
inline constexpr char kNotH264[] = "\rfirst file is not a h264\n";
inline constexpr char kNotMvc[] = "\rsecond file is not a mvc\n";

// Standard error; the first two are followed by the unit's header byte.
inline constexpr char kUnknownNalH264[] = "...unknown-NAL in h264-file: ";
inline constexpr char kUnknownNalMvc[] = "...unknown-NAL in mvc-file : ";
inline constexpr char kVintTooBig[] = "ERROR: vint is bigger than targeted size.";
// Followed by the file name as given.
inline constexpr char kCannotReadH264[] = "Error: could not read h264-file ";
inline constexpr char kCannotReadMvc[] = "Error: could not read mvc-file ";
inline constexpr char kCannotWriteMkv[] = "Error: could not write mkv-file ";
inline constexpr char kUnitTooLargeH264[] = "Error: NAL unit larger than 256 MiB in h264-file ";
inline constexpr char kUnitTooLargeMvc[] = "Error: NAL unit larger than 256 MiB in mvc-file ";
// Followed by the type number, kUnsupportedNalIn, its name, then the file
// name: "Error: unsupported NAL unit type 2 (slice data partition A) in
// h264-file NAME".
inline constexpr char kUnsupportedNal[] = "Error: unsupported NAL unit type ";
inline constexpr char kFieldPictures[] =
    "Error: field-coded pictures (two fields for one frame) are not supported, in ";
inline constexpr char kOutputIsAnInput[] = "Error: output file is the same as an input file: ";
inline constexpr char kPictureOrderUnknown[] =
    "warning: the picture order count of a frame could not be computed (its slice header or "
    "parameter sets cannot be read); such frames are shown in decode order";
// The output's name between these two.
inline constexpr char kOutputNotRegularFile[] = "Error: mkv-file ";
inline constexpr char kOutputNotRegularFileReason[] =
    " must be a regular file (the sizes are written in place when the file ends)";
// A run that ends without a track header: kNoVideoTrack, then each missing
// parameter set, in this order, joined by kMissingJoin.
inline constexpr char kNoVideoTrack[] = "Error: no video track: ";
inline constexpr char kNoBaseSps[] = "the base view has no SPS";
inline constexpr char kNoBasePps[] = "the base view has no PPS";
inline constexpr char kNoSubsetSps[] = "the dependent view has no subset SPS";
inline constexpr char kNoDependentPps[] = "the dependent view has no PPS";
inline constexpr char kMissingJoin[] = "; ";
// Inputs that hold both views, and transport streams. The first two are
// followed by the file name, the encryption message by kEncryptedAfter and
// the warnings by the file name, kAtByte and the byte position.
inline constexpr char kNoBaseView[] =
    "Error: no base view (H.264, transport stream type 0x1B) found in ";
inline constexpr char kNoDependentView[] =
    "Error: no dependent view (MVC, transport stream type 0x20) found in ";
// Also written from a signal handler, where no file name is at hand.
inline constexpr char kInputCut[] =
    "Error: an input file was cut short (truncated by another program) while it was read; "
    "the mkv-file is unfinished";
// Followed by the file name and kReadTwiceAfter.
inline constexpr char kReadTwiceBefore[] = "Error: ";
inline constexpr char kReadTwiceAfter[] =
    " holds both views and is read once for each of them: give a file, not a pipe";
inline constexpr char kEncryptedBefore[] = "Error: ";
inline constexpr char kEncryptedAfter[] =
    " is encrypted (scrambled transport packets); Tandrel reads decrypted streams only";
inline constexpr char kStampBeforeFirstFrame[] =
    "warning: PES time stamps go back before the first frame shown; such frames are put at 0 ms, "
    "in ";
inline constexpr char kContinuityGap[] = "warning: continuity-counter gap (packets lost) in ";
inline constexpr char kDamagedPes[] = "warning: damaged PES packet in ";
inline constexpr char kLostSync[] = "warning: transport-stream sync lost in ";
inline constexpr char kAtByte[] = " at byte ";
inline constexpr char kMoreDependentUnits[] =
    "warning: mvc-file has more access units than h264-file; the rest is dropped";
// After SIGINT or SIGTERM, once the file is finished: kInterrupted, the
// number of stereo frames written, kInterruptedFrames.
inline constexpr char kInterrupted[] = "interrupted: the file holds the first ";
inline constexpr char kInterruptedFrames[] = " stereo frames";

}  // namespace tandrel::messages
