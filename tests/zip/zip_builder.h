// Writes small ZIP archives byte by byte, so that a test can give an entry
// any name, flag, attribute or damage that real tools would not produce.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ZipTestEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  bool utf8Flag = false;
  std::uint32_t host = 0;  // 0 FAT, 3 Unix
  std::uint32_t externalAttributes = 0;
  bool damageCrc = false;                 // records a CRC-32 that does not match the data
  long long recordedSize = -1;            // an unpacked size to record instead of the right one
  long long recordedCompressedSize = -1;  // a packed size to record instead of the right one

  static ZipTestEntry Unix(std::string name, std::string data, std::uint32_t mode) {
    ZipTestEntry entry{std::move(name), std::move(data)};
    entry.host = 3;
    entry.externalAttributes = mode << 16;
    return entry;
  }
};

// End-record fields to write instead of the right ones (-1: the right one).
struct ZipEndOverrides {
  int entriesOnDisk = -1, disk = -1, directoryDisk = -1;
  long long directorySize = -1, directoryOffset = -1;
  // Writes a ZIP64 end record and its locator before the end record, with
  // this entry count (-1: none).
  long long zip64Entries = -1;
};

class ZipBuilder {
 public:
  ZipBuilder& Add(ZipTestEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }

  using EndOverrides = ZipEndOverrides;
  // The archive's bytes, its offsets relative to its own first byte. The end
  // record's fields can be overridden to break its limits.
  std::string Build(const EndOverrides& end = {}) const {
    std::string out, directory;
    for (const ZipTestEntry& e : entries_) {
      const std::string stored = e.deflate ? Deflate(e.data) : e.data;
      std::uint32_t crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
      if (e.damageCrc) crc ^= 0x5A5A5A5A;
      const std::uint32_t size = e.recordedSize >= 0 ? static_cast<std::uint32_t>(e.recordedSize) : e.data.size();
      const std::uint32_t packed = e.recordedCompressedSize >= 0 ? static_cast<std::uint32_t>(e.recordedCompressedSize)
                                                                 : static_cast<std::uint32_t>(stored.size());
      const std::uint16_t flags = e.utf8Flag ? 0x800 : 0;
      const std::uint16_t method = e.deflate ? 8 : 0;
      const std::size_t localOffset = out.size();
      Put32(out, 0x04034B50), Put16(out, 20), Put16(out, flags), Put16(out, method), Put16(out, 0), Put16(out, 0x21),
          Put32(out, crc), Put32(out, packed), Put32(out, size), Put16(out, e.name.size()), Put16(out, 0);
      out += e.name + stored;
      Put32(directory, 0x02014B50), Put16(directory, (e.host << 8) | 20), Put16(directory, 20), Put16(directory, flags),
          Put16(directory, method), Put16(directory, 0), Put16(directory, 0x21), Put32(directory, crc),
          Put32(directory, packed), Put32(directory, size), Put16(directory, e.name.size()), Put16(directory, 0),
          Put16(directory, 0), Put16(directory, 0), Put16(directory, 0), Put32(directory, e.externalAttributes),
          Put32(directory, localOffset);
      directory += e.name;
    }
    const std::size_t directoryOffset = out.size();
    out += directory;
    if (end.zip64Entries >= 0) {
      const std::size_t zip64Position = out.size();
      Put32(out, 0x06064B50), Put64(out, 44), Put16(out, 45), Put16(out, 45), Put32(out, 0), Put32(out, 0),
          Put64(out, end.zip64Entries), Put64(out, end.zip64Entries), Put64(out, directory.size()),
          Put64(out, directoryOffset);
      Put32(out, 0x07064B50), Put32(out, 0), Put64(out, zip64Position), Put32(out, 1);
    }
    const auto pick = [](long long override, std::size_t value) {
      return override >= 0 ? static_cast<std::uint32_t>(override) : static_cast<std::uint32_t>(value);
    };
    Put32(out, 0x06054B50), Put16(out, pick(end.disk, 0)), Put16(out, pick(end.directoryDisk, 0)),
        Put16(out, pick(end.entriesOnDisk, entries_.size())), Put16(out, entries_.size()),
        Put32(out, pick(end.directorySize, directory.size())), Put32(out, pick(end.directoryOffset, directoryOffset)),
        Put16(out, 0);
    return out;
  }

 private:
  static void Put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  }
  static void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
  }
  static void Put64(std::string& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v));
    Put32(out, static_cast<std::uint32_t>(v >> 32));
  }
  static std::string Deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

  std::vector<ZipTestEntry> entries_;
};

}  // namespace testing_support
