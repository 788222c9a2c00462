/*
 * Sorts an upload by its first four bytes and hands it to the minidump or the ZIP check, each of
 * which returns at the first thing that does not hold. A minidump is followed through its offsets:
 * header, stream directory, exception stream, register context, and from the instruction pointer
 * found there to the module that holds it. A ZIP is copied into a memory file and each entry is
 * read to its end. No state is kept between calls, and the raw reads rely on a bounds check made
 * before them.
 */
#include "service/upload_check.h"

#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "sys/file_io.h"
#include "sys/unique_fd.h"
#include "zip/archive_reader.h"
#include "zip/entry_data_reader.h"

namespace service {
namespace {

constexpr std::uint32_t kMinidumpSignature = 0x504D444D;  // "MDMP"
constexpr std::uint32_t kMinidumpVersion = 0xA793;
constexpr std::uint32_t kHeaderSize = 32;
constexpr std::uint32_t kDirectoryEntrySize = 12;
constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kExceptionStream = 6;
constexpr std::uint32_t kModuleSize = 108;
constexpr std::uint32_t kCvSignatureElfBuildId = 0x4270454C;  // "LEpB"
// More than any real process's threads and modules would need; a count
// beyond it is a damaged or made-up dump.
constexpr std::uint32_t kMaxStreams = 4096;
constexpr std::uint32_t kMaxModules = 65536;
// A log archive holds a few log files; the inflated total is bounded so
// that a small archive cannot keep a request thread inflating for long.
constexpr unsigned kMaxEntries = 1000;
// CheckZip's refusal text writes this limit out as 1 GiB, so the two have to change together.
constexpr std::uint64_t kMaxInflatedBytes = 1ull << 30;

Refusal Refuse(int status, const char* reason, const std::string& text) { return Refusal{status, reason, text + "\n"}; }

// Copies the bytes out because an offset taken from the file need not be aligned for a 32-bit
// load. Nothing is checked here: the caller has to know that four bytes exist at `at`.
std::uint32_t U32(std::string_view body, std::uint64_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, body.data() + at, 4);
  return value;  // the format is little-endian, as every machine this runs on
}

std::uint64_t U64(std::string_view body, std::uint64_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, body.data() + at, 8);
  return value;
}

// Subtracts instead of adding, so that a huge `at` or `size` cannot wrap around. In a body of 100
// bytes, 20 bytes at 90 fail because only 10 are left; an empty range at 100 passes.
bool InBounds(std::string_view body, std::uint64_t at, std::uint64_t size) {
  return at <= body.size() && size <= body.size() - at;
}

struct Stream {
  std::uint32_t size = 0, rva = 0;
};

// The build id of the module whose image holds `address`.
std::optional<std::string> CrashedModuleBuildId(std::string_view body, Stream modules, std::uint64_t address,
                                                bool& outOfBounds) {
  // outOfBounds tells the two empty results apart: when set, CheckMinidump refuses the dump; when
  // left false, the dump is accepted without a build id.
  if (modules.size < 4) return outOfBounds = true, std::nullopt;
  const std::uint32_t count = U32(body, modules.rva);
  // Two modules need 4 + 2 * 108 = 220 bytes of stream. Past this check the fixed-offset reads in
  // the loop stay inside the stream, whose own range the caller has already checked.
  if (count > kMaxModules || 4 + std::uint64_t{count} * kModuleSize > modules.size)
    return outOfBounds = true, std::nullopt;
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint64_t module = modules.rva + 4 + std::uint64_t{k} * kModuleSize;
    const std::uint64_t base = U64(body, module), size = U32(body, module + 8);
    const std::uint32_t cvSize = U32(body, module + 76), cvRva = U32(body, module + 80);
    // Tested before the address is compared, so a damaged record in a module passed on the way
    // refuses the dump too. Modules after the matching one are not looked at.
    if (cvSize != 0 && !InBounds(body, cvRva, cvSize)) return outOfBounds = true, std::nullopt;
    // The end is exclusive: a module at 0x1000 of size 0x200 holds 0x11FF but not 0x1200. Testing
    // address < base first keeps the subtraction from wrapping.
    if (address < base || address - base >= size) continue;
    if (cvSize <= 4 || U32(body, cvRva) != kCvSignatureElfBuildId) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Skips the four signature bytes: a record of 24 bytes gives a 20-byte id, written as 40 hex
    // digits.
    for (std::uint32_t b = 4; b < cvSize; ++b) {
      const auto byte = static_cast<unsigned char>(body[cvRva + b]);
      hex += kHex[byte >> 4];
      hex += kHex[byte & 0x0F];
    }
    return hex;
  }
  return std::nullopt;
}

std::variant<CheckedUpload, Refusal> CheckMinidump(std::string_view body) {
  const auto outside = [](const std::string& what) {
    return Refuse(400, "minidump_out_of_bounds", "damaged minidump: " + what + " reaches outside the file");
  };
  if (body.size() < kHeaderSize) return outside("the header");
  // Only the low 16 bits are compared; the upper half may hold any value.
  if ((U32(body, 4) & 0xFFFF) != kMinidumpVersion)
    return Refuse(400, "minidump_version", "damaged minidump: not the format version debuggers read");
  const std::uint32_t streams = U32(body, 8), directory = U32(body, 12);
  if (streams > kMaxStreams) return outside("the stream count");
  if (!InBounds(body, directory, std::uint64_t{streams} * kDirectoryEntrySize)) return outside("the stream directory");
  std::optional<Stream> modules, exception;
  for (std::uint32_t k = 0; k < streams; ++k) {
    const std::uint64_t entry = directory + std::uint64_t{k} * kDirectoryEntrySize;
    const Stream stream{U32(body, entry + 4), U32(body, entry + 8)};
    // Applies to streams of every type, also those not read here, so one bad directory entry
    // refuses the whole dump.
    if (!InBounds(body, stream.rva, stream.size)) return outside("stream " + std::to_string(k));
    const std::uint32_t type = U32(body, entry);
    // If a type occurs more than once, the last entry wins.
    if (type == kModuleListStream) modules = stream;
    if (type == kExceptionStream) exception = stream;
  }
  CheckedUpload upload{"minidump", std::nullopt};
  // A dump that lacks either stream is still accepted, only without a build id.
  if (exception && modules) {
    // The crashed thread's instruction pointer, from the register context
    // the exception stream points at: the record's own address is the
    // faulting data address for a bad access, not the code that made it.
    constexpr std::uint32_t kContextLocationAt = 160, kInstructionPointerAt = 0xF8;
    // The size and offset of the registers take 8 bytes at 160, so the record needs at least 168.
    if (exception->size < kContextLocationAt + 8) return outside("the exception stream's record");
    const std::uint32_t contextSize = U32(body, exception->rva + kContextLocationAt);
    const std::uint32_t contextRva = U32(body, exception->rva + kContextLocationAt + 4);
    if (!InBounds(body, contextRva, contextSize)) return outside("the crashed thread's registers");
    // A context shorter than 0xF8 + 8 = 256 bytes has no instruction pointer to read; the dump is
    // then accepted without a build id.
    if (contextSize >= kInstructionPointerAt + 8) {
      bool outOfBounds = false;
      upload.buildId =
          CrashedModuleBuildId(body, *modules, U64(body, contextRva + kInstructionPointerAt), outOfBounds);
      if (outOfBounds) return outside("the module list");
    }
  }
  return upload;
}

class SilentReporter : public zip::ZipReporter {
 public:
  void ReportProgress(unsigned, unsigned) override {}
  void ReportError(unsigned) override {}
};

std::variant<CheckedUpload, Refusal> CheckZip(std::string_view body) {
  const auto damaged = [](const std::string& what) {
    return Refuse(400, "zip_damaged", "damaged log archive: " + what);
  };
  // The archive layer reads descriptors: a memory file, never on disk.
  const sys::UniqueFd file(memfd_create("report-upload", MFD_CLOEXEC));
  if (!file) return Refuse(503, "no_memory_file", "the service cannot check the archive now; send it again later");
  // Failing to fill the memory file says nothing about the archive, so it gets the same 503 as
  // failing to create it, not a 400.
  if (!sys::WriteAll(file.Get(), body.data(), body.size()).ok())
    return Refuse(503, "no_memory_file", "the service cannot check the archive now; send it again later");
  // Declared before the archive, which is given its address, so that it is destroyed after it.
  SilentReporter reporter;
  const std::unique_ptr<zip::ArchiveReader> archive = zip::ArchiveReader::Open(file.Get(), &reporter);
  if (!archive) return damaged("its end record or central directory does not check out");
  if (archive->end().archiveStart != 0) return damaged("bytes in front of the archive");
  if (archive->entryCount() == 0) return damaged("it holds no file");
  if (archive->entryCount() > kMaxEntries) return damaged("more than " + std::to_string(kMaxEntries) + " files");
  zip::EntryDataReader data(archive->DataStream());
  std::uint64_t inflatedTotal = 0;
  std::vector<char> buffer(64 * 1024);
  for (unsigned k = 0; k < archive->entryCount(); ++k) {
    zip::EntryInfo info;
    std::uint64_t position = 0;
    if (!archive->MoveTo(k, info) || !archive->LocateData(position))
      return damaged("entry " + std::to_string(k) + "'s record or local header does not check out");
    // Adds the size the entry declares before its data is opened: with two entries of 600 MiB, the
    // second is refused without being inflated.
    inflatedTotal += info.uncompressedSize;
    if (inflatedTotal > kMaxInflatedBytes) return damaged("its files inflate to more than 1 GiB");
    if (!data.Open(info, position, &reporter))
      return damaged("entry " + std::to_string(k) + " is stored by a method other than stored or deflated");
    std::uint64_t length = 0;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
      const long got = data.Read(buffer.data(), buffer.size());
      if (got < 0) {
        data.Close();
        return damaged("entry " + std::to_string(k) + "'s data is damaged or cut short");
      }
      // Zero ends the entry and a negative result is an error, so an entry without data leaves the
      // loop with length 0 and the initial CRC.
      if (got == 0) break;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
      length += static_cast<std::uint64_t>(got);
    }
    data.Close();
    if (length != info.uncompressedSize || crc != info.crc)
      return damaged("entry " + std::to_string(k) + "'s data does not match its size and CRC-32");
  }
  return CheckedUpload{"log", std::nullopt};
}

}  // namespace

std::variant<CheckedUpload, Refusal> CheckUpload(std::string_view body) {
  if (body.starts_with("MDMP")) return CheckMinidump(body);
  // The second signature is that of the end record, with which a ZIP without entries begins. Such
  // a file is refused as a damaged archive (400), not as unknown content (415).
  if (body.starts_with(std::string_view("PK\x03\x04", 4)) || body.starts_with(std::string_view("PK\x05\x06", 4)))
    return CheckZip(body);
  return Refuse(415, "unknown_upload", "an upload is a ZIP of log files or a minidump, and this is neither");
}

}  // namespace service
