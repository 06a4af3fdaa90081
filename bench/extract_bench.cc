// Appended archive extraction against its floor: ffi_ExtractAppendedFiles of
// an installer carrying 64 MiB in 16 entries, beside a plain copy of the same
// 16 payloads with read(2) and write(2) in the same 1024-byte chunks into
// files created the same way. The extraction should take at most 1.5x the
// copy's time; the ratio is printed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/median_reporter.h"
#include "integrity/pe_extractor/extract_appended_files.h"
#include "platform/win32/testing/pe_builder.h"

namespace {

// Times ffi_ExtractAppendedFiles against a bare read and write loop over the same payloads. Both
// benchmarks share one fixture, built on first use: an installer, an output folder and the offset
// of each payload, which lets the plain copy seek straight to the data without parsing headers.
// Once the runs are over, main prints the ratio and deletes the fixture's folder.
constexpr int kEntries = 16;
constexpr size_t kEntrySize = size_t{4} << 20;  // 16 x 4 MiB = 64 MiB
constexpr size_t kChunk = 1024;

struct Fixture {
  std::string folder, installer, output;
  // Each offset counts from the start of the installer to the payload's first byte, past its size
  // and name.
  std::vector<std::pair<std::string, uint64_t>> entries;  // name, offset
};

// Starting at 100 keeps each name at eight characters (entry100 to entry115), so every header
// takes 8 + 8 + 1 = 17 bytes.
std::string Name(int index) { return "entry" + std::to_string(100 + index); }

const Fixture& Installer() {
  static const Fixture* fixture = [] {
    auto* f = new Fixture;
    std::string pattern = "/var/tmp/extract_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    f->folder = pattern;
    f->installer = pattern + "/setup.exe";
    f->output = pattern + "/out";
    std::filesystem::create_directory(f->output);
    kest::win32::testing::PeBuilder builder;
    builder.AddSection(".text", std::vector<uint8_t>(0x1000, 0xC3));
    const std::vector<uint8_t> image = builder.Build();
    std::ofstream out(f->installer, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), image.size());
    out.write("B*", 2);
    uint64_t offset = image.size() + 2;
    std::string payload(kEntrySize, '\0');
    for (int i = 0; i < kEntries; ++i) {
      // k is a multiple of 4096, so its low byte is zero and the byte stored is just i: entry 3
      // has a 3 at the start of each 4 KiB block. One buffer serves all entries, as each pass
      // overwrites the same positions.
      for (size_t k = 0; k < payload.size(); k += 4096) payload[k] = char(i + k);
      std::string header(8, '\0');
      // The size goes lowest byte first: 4 MiB is 0x400000, so byte 2 is 0x40 and the others are
      // zero.
      for (int b = 0; b < 8; ++b) header[b] = char(uint64_t{kEntrySize} >> (8 * b));
      header += Name(i) + std::string(1, '\0');
      out.write(header.data(), header.size());
      offset += header.size();
      f->entries.emplace_back(Name(i), offset);
      out.write(payload.data(), payload.size());
      offset += payload.size();
    }
    // Nine zeros have the shape of a header with size 0 and an empty name.
    out.write(std::string(9, '\0').data(), 9);
    return f;
  }();
  return *fixture;
}

void Ignore(const char*) {}

void BM_Extract(benchmark::State& state) {
  const Fixture& fixture = Installer();
  for (auto _ : state) {
    ffi_ExtractAppendedFiles(fixture.installer.c_str(), fixture.output.c_str(),
                             &Ignore);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_PlainCopy(benchmark::State& state) {
  const Fixture& fixture = Installer();
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const int in = ::open(fixture.installer.c_str(), O_RDONLY);
    for (const auto& [name, offset] : fixture.entries) {
      const std::string target = fixture.output + "/" + name;
      const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ::lseek(in, static_cast<off_t>(offset), SEEK_SET);
      // 4096 read and write pairs per entry, 65536 per iteration; a short read or write counts as
      // a failure.
      for (size_t done = 0; done < kEntrySize; done += kChunk) {
        if (::read(in, buffer.data(), kChunk) != static_cast<ssize_t>(kChunk) ||
            ::write(out, buffer.data(), kChunk) != static_cast<ssize_t>(kChunk)) {
          state.SkipWithError("copy failed");
          break;
        }
      }
      ::close(out);
    }
    ::close(in);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * kEntries * kEntrySize));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::MedianReporter reporter;
  return kest::bench::RunBenchmarks(argc, argv, reporter, [&] {
    if (const double ratio = reporter.Ratio("BM_Extract", "BM_PlainCopy")) {
      std::printf("64 MiB in 16 entries: extraction time / plain copy time = "
                  "%.2fx (target <= 1.50x)\n",
                  ratio);
    }
    std::error_code ignored;
    std::filesystem::remove_all(Installer().folder, ignored);
  });
}
