/*
 * Hands out one entry's uncompressed bytes piece by piece, either copied as stored or inflated
 * from raw deflate data. Open resets the counters and the inflater for an entry, Read moves the
 * data position forward and counts both sizes down, and Close frees the inflater. The input buffer
 * stays for the next entry. CRC and total size are left to the caller.
 */
#include "zip/entry_data_reader.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace zip {
namespace {

// Each worker holds one: small enough that sixteen of them stay a few MiB,
// large enough that a positioned read costs little beside the inflating.
constexpr std::size_t kInputSize = 256 * 1024;
constexpr std::uint32_t kStored = 0;
constexpr std::uint32_t kDeflated = 8;

}  // namespace

EntryDataReader::EntryDataReader(DescriptorStream stream) : stream_(std::move(stream)) {}

EntryDataReader::~EntryDataReader() { Close(); }

bool EntryDataReader::Open(const EntryInfo& info, std::uint64_t dataPosition, ZipReporter* errors) {
  // Frees the inflater of an entry that was not closed. It also clears the reporter, so it has to
  // come before the new one is set.
  Close();
  stream_.reporter = errors;
  stream_.failed = false;
  method_ = info.method;
  dataPosition_ = dataPosition;
  compressedLeft_ = info.compressedSize;
  uncompressedLeft_ = info.uncompressedSize;
  streamEnded_ = false;
  if (method_ == kStored) return info.compressedSize == info.uncompressedSize;
  if (method_ != kDeflated) return false;
  inflater_ = z_stream{};
  // Negative window bits select raw deflate, since ZIP entries carry no zlib header or trailer.
  if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) return false;
  inflating_ = true;
  // An entry of 3000 compressed bytes needs only 3000 here. The buffer never shrinks, so Read
  // limits each piece by compressedLeft_ as well.
  const std::size_t inputSize = static_cast<std::size_t>(std::min<std::uint64_t>(kInputSize, info.compressedSize));
  if (input_.size() < inputSize) input_.resize(inputSize);
  return true;
}

long EntryDataReader::Read(char* buffer, std::size_t size) {
  // One byte more than the directory promises is asked for: with 100 bytes left and a larger
  // buffer, 101. INT_MAX keeps the count within zlib's uInt and the long result.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>({size, uncompressedLeft_ + 1, INT_MAX}));
  if (method_ == kStored) {
    // Open made sure that both sizes are equal, so compressedLeft_ alone ends the data: once it is
    // 0, n is 0 and the caller sees the end.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, compressedLeft_));
    if (n > 0 && !ReadAt(stream_, dataPosition_, buffer, n)) return -1;
    dataPosition_ += n, compressedLeft_ -= n, uncompressedLeft_ -= n;
    return static_cast<long>(n);
  }
  if (!inflating_) return -1;
  // The call that met the end of the stream still returned its last bytes; the one after it
  // reports the end.
  if (streamEnded_) return 0;
  z_stream& z = inflater_;
  z.next_out = reinterpret_cast<Bytef*>(buffer);
  z.avail_out = static_cast<uInt>(wanted);
  while (z.avail_out > 0) {
    // New input is read only when inflate has used up the old, because next_in points into input_.
    // What is left there carries over to the next Read.
    if (z.avail_in == 0 && compressedLeft_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(input_.size(), compressedLeft_));
      if (!ReadAt(stream_, dataPosition_, input_.data(), n)) return -1;
      dataPosition_ += n, compressedLeft_ -= n;
      z.next_in = reinterpret_cast<Bytef*>(input_.data());
      z.avail_in = static_cast<uInt>(n);
    }
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      streamEnded_ = true;
      break;
    }
    // Z_BUF_ERROR here means the data ended before the stream did.
    if (result != Z_OK) return -1;
  }
  const std::size_t produced = wanted - z.avail_out;
  // Only too much data is caught here. A stream that ends early just returns 0, and EntryUnpacker
  // notices the short total.
  if (produced > uncompressedLeft_) return -1;
  uncompressedLeft_ -= produced;
  return static_cast<long>(produced);
}

void EntryDataReader::Close() {
  if (inflating_) inflateEnd(&inflater_);
  inflating_ = false;
  stream_.reporter = nullptr;
}

}  // namespace zip
