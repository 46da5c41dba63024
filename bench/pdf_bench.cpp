// The converter's PDF of a fax document against tiff2pdf (libtiff's tools) on the same
// file: 20 pages of 1728 x 2200 at 200 dpi, CCITT G4, one strip a page, as fax servers
// store them. Both cold: every document made anew (no 304, nothing of it kept between
// runs); the file itself stays in the system's page cache for both. The converter runs
// twice over: its service making the document in its temporary file, as tiff2pdf makes
// its file (the goal's figure), and a whole request through its entry point
// (HttpExtensionProc, as the host calls it), which adds handing the document's bytes to
// the server; tiff2pdf runs as the program a user runs. Rounds rotate which goes first;
// each figure is the median of the rounds: wall time and CPU time a document (tiff2pdf's:
// the child's user and system time). Then the peak resident memory of a process that
// writes one PDF of 20 and of 200 pages (the converter's service, its document left in
// its temporary file; and tiff2pdf), which must not grow with the pages.
//
//   build/bench/pdf_bench [ROUNDS]      (default 7 rounds of 5 documents each)
//
// Exit status 1 when a goal is missed (printed MET or MISSED): the converter's service's
// time a document at most tiff2pdf's; its peak for 200 pages within 10% (and 2 MiB) of its
// peak for 20.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/decoder_setup.h"
#include "converter/access/request_access.h"
#include "converter/services/pdf_service.h"
#include "isapi/httpext.h"
#include "settings/settings.h"
#include "tests/support/fake_server.h"
#include "tests/support/tiff_writer.h"
#include "util/module_file.h"

extern "C" DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
extern char** environ;

namespace {

constexpr int kDocumentsARound = 5;

struct Cost {
  double wall_ms = 0, cpu_ms = 0;
};

double Milliseconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_usec) / 1e3;
}

double CpuMs(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A folder with pixconv.inf naming it as the image root, and a fax document of `pages`.
class Installation {
 public:
  explicit Installation(int pages) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/lumo_pdf_bench_XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    lumo::testing::TiffPage page{1728, 2200, lumo::testing::kTiffCcittG4, 1,
                                 lumo::testing::TiffPattern::kStripes};
    lumo::testing::TiffOptions options;
    options.rows_per_strip = 2200;
    lumo::testing::WriteTiff(Document(), lumo::testing::SamePages(static_cast<std::size_t>(pages), page),
                             options);
    std::ofstream(dir_ + "/pixconv.inf") << "getsource=" << dir_ << "/\r\npdflimit=1000\r\n"
                                         << lumo::bench::SetUpDecoders(dir_);
    lumo::OverrideOwnModuleFileName(dir_ + "/pixconv.so");
  }
  ~Installation() {
    lumo::OverrideOwnModuleFileName("");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Document() const { return dir_ + "/fax.tif"; }
  std::string Output() const { return dir_ + "/tiff2pdf.pdf"; }
  std::string Folder() const { return dir_; }

 private:
  std::string dir_;
};

// One PDF through the converter's entry point; its size.
std::size_t ConverterPdf(const Installation& installation) {
  lumo::testing::FakeRequest request;
  request.path_info = "/pdf";
  request.query = "filename=" + installation.Document();
  request.variables["SERVER_PORT"] = "80";
  lumo::testing::FakeServer server(std::move(request));
  HttpExtensionProc(server.ecb());
  if (server.http_status() != 200) throw std::runtime_error("the converter answered " + std::to_string(server.http_status()));
  return server.body.size();
}

// The document of the service alone, left in its temporary file; its size.
std::uint64_t ServicePdf(const std::string& document, const std::string& folder) {
  lumo::converter::RequestAccess access;
  lumo::converter::PdfRequest request;
  request.filename = document;
  const lumo::Settings settings = lumo::ParseSettings("getsource=" + folder + "/\npdflimit=1000\n");
  const lumo::converter::PictureReply reply = lumo::converter::ServePdf(request, access, settings);
  if (reply.status != 200 || !reply.body_file) {
    throw std::runtime_error("the service answered " + std::to_string(reply.status));
  }
  return reply.body_file_bytes;
}

// Runs the program and waits for it; its resource use.
rusage Run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments[0] + " failed");
  }
  return usage;
}

rusage Tiff2Pdf(const Installation& installation) {
  return Run({"tiff2pdf", "-o", installation.Output(), installation.Document()});
}

enum class Maker { kService, kRequest, kTiff2Pdf };

Cost TimeConverter(const Installation& installation, Maker maker) {
  const double cpu = CpuMs(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  if (maker == Maker::kService) {
    ServicePdf(installation.Document(), installation.Folder());
  } else {
    ConverterPdf(installation);
  }
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
  return {wall.count(), CpuMs(RUSAGE_SELF) - cpu};
}

Cost TimeTiff2Pdf(const Installation& installation) {
  const auto start = std::chrono::steady_clock::now();
  const rusage usage = Tiff2Pdf(installation);
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
  return {wall.count(), Milliseconds(usage.ru_utime) + Milliseconds(usage.ru_stime)};
}

// The peak resident memory (KiB) of this process after the converter's service wrote one
// PDF of `pages` to its temporary file: what the service holds, the answer's transport
// aside.
int PeakOfService(int pages) {
  const Installation installation(pages);
  const std::uint64_t bytes = ServicePdf(installation.Document(), installation.Folder());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld %llu\n", usage.ru_maxrss, static_cast<unsigned long long>(bytes));
  return 0;
}

struct Peak {
  long kib = 0;
  unsigned long long pdf_bytes = 0;
};

// The peak of a fresh process of this program running PeakOfService.
Peak PeakInAChild(const char* self, int pages) {
  const std::string command = std::string(self) + " --peak " + std::to_string(pages);
  FILE* pipe = popen(command.c_str(), "r");
  Peak peak;
  if (pipe == nullptr || std::fscanf(pipe, "%ld %llu", &peak.kib, &peak.pdf_bytes) != 2) {
    throw std::runtime_error("the peak run failed");
  }
  pclose(pipe);
  return peak;
}

long PeakOfTiff2Pdf(int pages) {
  const Installation installation(pages);
  return Tiff2Pdf(installation).ru_maxrss;
}

bool Goal(const char* what, bool met) {
  std::printf("%-62s %s\n", what, met ? "MET" : "MISSED");
  return met;
}

int Compare(const char* self, int rounds) {
  const Installation installation(20);
  ConverterPdf(installation);  // warm-up: the library's first use, the file into the page cache
  Tiff2Pdf(installation);
  constexpr Maker kMakers[] = {Maker::kService, Maker::kRequest, Maker::kTiff2Pdf};
  std::vector<double> wall[3], cpu[3];
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 3; ++turn) {
      const Maker maker = kMakers[(round + turn) % 3];
      for (int i = 0; i < kDocumentsARound; ++i) {
        const Cost cost = maker == Maker::kTiff2Pdf ? TimeTiff2Pdf(installation)
                                                    : TimeConverter(installation, maker);
        wall[static_cast<int>(maker)].push_back(cost.wall_ms);
        cpu[static_cast<int>(maker)].push_back(cost.cpu_ms);
      }
    }
  }
  const std::uint64_t bytes[3] = {ServicePdf(installation.Document(), installation.Folder()),
                                  ConverterPdf(installation),
                                  std::filesystem::file_size(installation.Output())};
  const char* names[3] = {"lumoweb document", "lumoweb request", "tiff2pdf"};
  std::printf("20-page G4 fax document (1728 x 2200, 200 dpi), %d rounds of %d documents, medians\n",
              rounds, kDocumentsARound);
  std::printf("%-18s %12s %12s %12s\n", "", "ms/document", "CPU ms/doc", "PDF bytes");
  for (int m = 0; m < 3; ++m) {
    std::printf("%-18s %12.2f %12.2f %12llu\n", names[m], Median(wall[m]), Median(cpu[m]),
                static_cast<unsigned long long>(bytes[m]));
  }
  const double ratio = Median(wall[0]) / Median(wall[2]);
  std::printf("time ratio to tiff2pdf: document %.2f (CPU %.2f), request %.2f (CPU %.2f)\n\n", ratio,
              Median(cpu[0]) / Median(cpu[2]), Median(wall[1]) / Median(wall[2]),
              Median(cpu[1]) / Median(cpu[2]));

  const Peak twenty = PeakInAChild(self, 20), two_hundred = PeakInAChild(self, 200);
  std::printf("peak resident memory     20 pages    200 pages   (KiB)\n");
  std::printf("%-22s %10ld %12ld   (PDF %llu and %llu bytes)\n", "lumoweb (service)", twenty.kib,
              two_hundred.kib, twenty.pdf_bytes, two_hundred.pdf_bytes);
  std::printf("%-22s %10ld %12ld\n\n", "tiff2pdf", PeakOfTiff2Pdf(20), PeakOfTiff2Pdf(200));
  bool met = Goal("the service's time a document at most 1.0x tiff2pdf's", ratio <= 1.0);
  met &= Goal("peak memory flat: 200 pages within 10% (and 2 MiB) of 20",
              two_hundred.kib <= twenty.kib + std::max<long>(twenty.kib / 10, 2048));
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]) == "--peak") return PeakOfService(std::atoi(argv[2]));
    return Compare(argv[0], argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "pdf_bench: %s\n", failure.what());
    return 2;
  }
}
