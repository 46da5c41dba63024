// The decode workers' hand-over: frames and payloads that do not hold what they claim,
// memory files that are not sealed or not the size claimed, and a worker that cannot be
// started, each refused rather than trusted.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "converter/workers/job_codec.h"
#include "converter/workers/job_wire.h"
#include "converter/workers/sealed_memory.h"
#include "tests/converter/converter_fixture.h"

namespace lumo::testing {
namespace {

using converter::Descriptor;
using converter::Frame;
using converter::JobKind;
using converter::Received;

// A memory file holding text, with the seals given.
Descriptor MemoryFile(const std::string& text, int seals) {
  // MFD_ALLOW_SEALING is needed for F_ADD_SEALS below to succeed; with seals of 0 the file stays
  // open to change.
  Descriptor fd(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  if (seals) {
    EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

// Only the row with all three seals and a claim of 6, the length of "pixels", may be mapped. A
// missing seal, a claimed size off by one either way, or a claim of 0 must be refused.
TEST(SealedMemory, OnlyAFileSealedAgainstChangeAndOfTheClaimedSizeIsMapped) {
  constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  const struct {
    const char* name;
    int seals;
    std::size_t claimed;
    bool mapped;
  } cases[] = {
      {"sealed", kAll, 6, true},
      {"not sealed", 0, 6, false},
      {"writable", F_SEAL_SHRINK | F_SEAL_GROW, 6, false},
      {"may grow", F_SEAL_SHRINK | F_SEAL_WRITE, 6, false},
      {"may shrink", F_SEAL_GROW | F_SEAL_WRITE, 6, false},
      {"shorter than claimed", kAll, 7, false},
      {"longer than claimed", kAll, 5, false},
      {"empty", kAll, 0, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Descriptor fd = MemoryFile("pixels", row.seals);
    const auto mapped = converter::MapSealed(fd.get(), row.claimed);
    // The status message is printed when a row that should map does not.
    ASSERT_EQ(mapped.ok(), row.mapped) << mapped.status().message();
    if (row.mapped) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.value().get()), 6), "pixels");
    }
  }
}

// Pixels are written through the memory MemoryFilePixels returns, then SealBytes takes that memory
// and returns a sealed descriptor. The checks show that the seal refuses new writable mappings
// while the bytes written before sealing still read back.
TEST(SealedMemory, PixelsMadeInAMemoryFileAreSealedForGood) {
  std::shared_ptr<unsigned char> pixels = converter::MemoryFilePixels(4096);
  ASSERT_TRUE(pixels);
  std::memset(pixels.get(), 7, 4096);
  const auto sealed = converter::SealBytes(std::move(pixels), 4096);
  ASSERT_TRUE(sealed.ok()) << sealed.status().message();
  // Sealed against writing: no writable mapping of it may remain, and none can be made.
  EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, sealed.value().get(), 0),
            MAP_FAILED);
  const auto mapped = converter::MapSealed(sealed.value().get(), 4096);
  ASSERT_TRUE(mapped.ok()) << mapped.status().message();
  EXPECT_EQ(mapped.value().get()[4095], 7);
}

TEST(JobWire, PayloadsShorterThanTheyClaimAreRefused) {
  converter::WireWriter out;
  out.Put(std::string("a reason"));
  out.Put(std::vector<int>{1, 2, 3});
  const std::string whole = out.bytes();
  // Every prefix shorter than the whole, from zero bytes up, must make one of the two reads throw
  // WireError: a prefix of 0 fails on the text, and a longer prefix may fail on the numbers.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    converter::WireReader in(std::string_view(whole).substr(0, cut));
    std::string text;
    std::vector<int> numbers;
    EXPECT_THROW({ in.Get(text); in.Get(numbers); }, converter::WireError);
  }
  // The uncut bytes read back both values, so the refusals above come from the cut alone.
  converter::WireReader in(whole);
  std::string text;
  std::vector<int> numbers;
  in.Get(text);
  in.Get(numbers);
  EXPECT_EQ(text, "a reason");
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
}

// A PDF's stored pages cross as they were read; a page naming a kind, a data form or a
// coding that does not exist is refused, not handed to the PDF writer.
TEST(JobWire, StoredPagesCrossWholeAndUnknownFormsAreRefused) {
  converter::StoredPage fax;
  fax.page = 3;
  fax.info.width = 1728;
  fax.data = converter::PageData::kFax;
  // Each strip is an offset, a byte count and a row count, as the checks below read them: the
  // second strip starts at 108, holds 50 bytes and covers 36 rows.
  fax.strips = {{8, 100, 64}, {108, 50, 36}};
  fax.k = -1;
  fax.reversed = true;
  converter::StoredPage jpeg;
  jpeg.data = converter::PageData::kJpeg;
  jpeg.jpeg_tables = std::string("\xFF\xD8tables\xFF\xD9", 10);
  jpeg.components = 3;
  jpeg.ycbcr = true;
  {
    converter::WireWriter out;
    converter::Put(out, StatusOr<std::vector<converter::StoredPage>>({fax, jpeg}));
    converter::WireReader in(out.bytes());
    // Starting as an error makes read.ok() below prove that Get replaced it.
    StatusOr<std::vector<converter::StoredPage>> read = Status::Error("none");
    converter::Get(in, read);
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value().size(), 2u);
    const converter::StoredPage& f = read.value()[0];
    EXPECT_EQ(f.page, 3);
    EXPECT_EQ(f.info.width, 1728u);
    EXPECT_EQ(f.data, converter::PageData::kFax);
    ASSERT_EQ(f.strips.size(), 2u);
    EXPECT_EQ(f.strips[1].offset, 108u);
    EXPECT_EQ(f.strips[1].bytes, 50u);
    EXPECT_EQ(f.strips[1].rows, 36u);
    EXPECT_EQ(f.k, -1);
    EXPECT_TRUE(f.reversed);
    EXPECT_EQ(read.value()[1].jpeg_tables, jpeg.jpeg_tables);
    EXPECT_TRUE(read.value()[1].ycbcr);
  }
  // Each copy differs from fax in one field only. Put writes each of them without complaint, so
  // the refusal must come from Get.
  converter::StoredPage unknown_data = fax, unknown_kind = fax, unknown_k = fax;
  unknown_data.data = static_cast<converter::PageData>(7);
  unknown_kind.kind = static_cast<converter::FileKind>(-1);
  unknown_k.k = 2;
  for (const converter::StoredPage& page : {unknown_data, unknown_kind, unknown_k}) {
    converter::WireWriter out;
    converter::Put(out, StatusOr<std::vector<converter::StoredPage>>({page}));
    converter::WireReader in(out.bytes());
    StatusOr<std::vector<converter::StoredPage>> read = Status::Error("none");
    EXPECT_THROW(converter::Get(in, read), converter::WireError);
  }
}

TEST(JobWire, AFrameCarriesItsDescriptorAndAnotherProtocolIsRefused) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const Descriptor ours(ends[0]), theirs(ends[1]);
  const Descriptor passed = MemoryFile("passed", 0);
  ASSERT_TRUE(converter::SendFrame(ours.get(), JobKind::kMapPage, "payload", passed.get()));
  Frame frame;
  // The maximum time point never passes, so ReceiveFrame waits until a frame arrives.
  const auto forever = std::chrono::steady_clock::time_point::max();
  ASSERT_EQ(converter::ReceiveFrame(theirs.get(), frame, forever), Received::kFrame);
  EXPECT_EQ(frame.kind, JobKind::kMapPage);
  EXPECT_EQ(frame.payload, "payload");
  struct stat sent {}, received {};
  ASSERT_EQ(fstat(passed.get(), &sent), 0);
  ASSERT_EQ(fstat(frame.fd.get(), &received), 0);
  // The descriptor arrives under a new number, so the file is compared by inode.
  EXPECT_EQ(sent.st_ino, received.st_ino);

  // Nothing waiting by a deadline already past; then a head of another version.
  EXPECT_EQ(converter::ReceiveFrame(theirs.get(), frame, std::chrono::steady_clock::now()),
            Received::kTimedOut);
  // A head of three words: the magic, then 2 placed in both the low and the high 16 bits of the
  // second word, then 0.
  const std::uint32_t other[3] = {converter::kWireMagic, 2u << 0 | 2u << 16, 0};
  ASSERT_EQ(write(ours.get(), other, sizeof other), static_cast<ssize_t>(sizeof other));
  EXPECT_EQ(converter::ReceiveFrame(theirs.get(), frame, forever), Received::kMalformed);
}

TEST_F(Converter, AMissingWorkerProgramAnswers500AndSaysSo) {
  // One decode worker is configured and then its program is removed, so the first decode needs the
  // worker and cannot start it.
  Configure("getsource=" + Images() + "/\r\ndecodeworkers=1\r\n");
  WriteTiff(Image("page.tif"), {Page(64, 48, 8, kTiffNone, TiffPattern::kGradient)});
  std::filesystem::remove(dir_.Path("pixconv-decoder"));
  ::testing::internal::CaptureStderr();
  const Answer answer = Get(Image("page.tif"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 500);
  // The body gives only a general message, while the log line names the file, the page and the
  // program that could not start.
  EXPECT_NE(answer.body.find("The page could not be decoded."), std::string::npos);
  EXPECT_NE(log.find("page.tif\" page 0: the decode worker "), std::string::npos) << log;
  EXPECT_NE(log.find("pixconv-decoder cannot be started"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumo::testing
