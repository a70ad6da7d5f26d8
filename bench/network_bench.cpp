// Cloud upload and update download against the loopback servers the tests use (Python, so the figures
// include the server's own cost), and SigV4 signing alone. Peak RSS growth is reported as a counter.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/cloud/cloud_upload.h"
#include "app/cloud/sigv4.h"
#include "app/update/update_download.h"
#include "platform/crypto/primitives.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

struct Server {
  std::unique_ptr<test::Subprocess> process;
  int port = 0;
  explicit Server(std::vector<std::string> args) {
    process = std::make_unique<test::Subprocess>(std::move(args));
    if (auto line = process->read_line(std::chrono::seconds(60))) port = std::stoi(*line);
  }
  ~Server() {
    process->close_stdin();
    (void)process->wait();
  }
};

void BM_SignSigV4(benchmark::State& state) {
  SigV4Input input{.method = "PUT",
                   .host = "bucket.s3.eu-central-1.amazonaws.com",
                   .canonical_path = "/bucket/shots/2026-12-14%20capture.png",
                   .region = "eu-central-1",
                   .access_key_id = "AKIAIOSFODNN7EXAMPLE",
                   .secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                   .payload_hash = "UNSIGNED-PAYLOAD",
                   .request_time = "20261214T010203Z",
                   .extra_headers = {{"content-type", "image/png"}, {"x-amz-acl", "public-read"}}};
  for (auto _ : state) benchmark::DoNotOptimize(sign_sigv4_request(input));
}
BENCHMARK(BM_SignSigV4);

// 1 GB (sparse) through the S3 path to a server that only counts the bytes.
void BM_UploadOneGigabyte(benchmark::State& state) {
  test::TempDir store, files;
  Server server({"/usr/bin/python3", KESTROVA_CLOUD_SCRIPTS "/cloud_servers.py", "s3", "AKID", "secret",
                 store.path().string()});
  const fs::path file = files.path() / "recording.mp4";
  constexpr std::uintmax_t kSize = std::uintmax_t{1} << 30;
  std::ofstream(file).close();
  fs::resize_file(file, kSize);
  CloudConfig cloud;
  cloud.enabled = true;
  cloud.s3.endpoint = fmt::format("http://127.0.0.1:{}", server.port);
  cloud.s3.bucket = "sink";
  cloud.s3.access_key_id = "AKID";
  cloud.s3.secret_access_key = "secret";
  const long before = peak_rss_kb();
  for (auto _ : state) {
    auto link = upload_file_to_cloud(cloud, file);
    if (!link) state.SkipWithError(link.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_rss_kb() - before) / 1024.0;
}
BENCHMARK(BM_UploadOneGigabyte)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A 200 MB package over HTTPS, hashed while written and renamed into place.
void BM_DownloadAndHash200MB(benchmark::State& state) {
  test::TempDir folder, cache;
  Server server({"/usr/bin/python3", KESTROVA_UPDATE_SCRIPTS "/release_server.py", folder.path().string()});
  constexpr std::size_t kSize = 200u << 20;
  std::string package(kSize, '\0');
  for (std::size_t i = 0; i < kSize; i += 4096) package[i] = static_cast<char>(i >> 12);
  fs::create_directories(folder.path() / "www");
  std::ofstream(folder.path() / "www" / "pkg", std::ios::binary) << package;
  platform::Sha512 digest;
  digest.update(platform::as_bytes(package));
  AvailableUpdate update;
  update.version = "1.0.8";
  update.file_name = "kestrova-1.0.8-linux-x64.run";
  update.download_url = fmt::format("https://127.0.0.1:{}/pkg", server.port);
  update.size = kSize;
  update.checksum = platform::base64_encode(digest.finish());
  package.clear();
  package.shrink_to_fit();
  const ReleaseSource source{.api_base = "", .ca_file = (folder.path() / "ca.pem").string()};
  const long before = peak_rss_kb();
  for (auto _ : state) {
    auto path = download_update(source, update, cache.path() / "updates", {});
    if (!path) state.SkipWithError(path.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_rss_kb() - before) / 1024.0;
}
BENCHMARK(BM_DownloadAndHash200MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kestrova
