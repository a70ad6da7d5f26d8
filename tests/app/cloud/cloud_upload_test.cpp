// Uploads to loopback servers written in Python: an S3 target that checks every signature with botocore,
// and a REST target that parses the multipart form with the email package.

#include "app/cloud/cloud_upload.h"
#include "app/cloud/connection_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "app/config/endpoint_text.h"
#include "common/json/json.h"
#include "platform/fs/read_file.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServers = KESTROVA_CLOUD_SCRIPTS "/cloud_servers.py";

// A server process and the port it listens on.
struct LoopbackServer {
  std::unique_ptr<test::Subprocess> process;
  int port = 0;

  explicit LoopbackServer(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", kServers});
    process = std::make_unique<test::Subprocess>(std::move(args));
    if (auto line = process->read_line(std::chrono::seconds(30))) port = std::stoi(*line);
  }
  ~LoopbackServer() {
    process->close_stdin();
    (void)process->wait();
  }
};

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_text(const fs::path& path) {
  return platform::read_file(path).value_or("<unreadable>");
}

class S3Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.port, 0);
    cloud_.enabled = true;
    cloud_.active_provider = "s3";
    cloud_.s3 = S3ProviderConfig{.endpoint = endpoint(),
                                 .region = "",
                                 .bucket = "media",
                                 .access_key_id = " AKIDLOOPBACK ",
                                 .secret_access_key = "s3cr3t/KEY+loopback",
                                 .path_prefix = "shots/",
                                 .custom_domain = ""};
  }
  std::string endpoint() const { return fmt::format("http://127.0.0.1:{}/", server_.port); }

  test::TempDir store_, files_;
  LoopbackServer server_{{"s3", "AKIDLOOPBACK", "s3cr3t/KEY+loopback", store_.path().string()}};
  CloudConfig cloud_;
};

TEST_F(S3Upload, StoresTheExactKeyAndLinksItEncoded) {
  const fs::path file = files_.path() / "a b#1.png";
  std::string bytes;
  for (unsigned i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7919u % 251u);
  write_file(file, bytes);

  auto link = upload_file_to_cloud(cloud_, file);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(*link, fmt::format("https://127.0.0.1:{}/media/shots/a%20b%231.png", server_.port));
  const fs::path stored = store_.path() / "media" / "shots" / "a b#1.png";
  ASSERT_TRUE(fs::exists(stored));
  test::Subprocess cmp({"/usr/bin/cmp", file.string(), stored.string()});
  EXPECT_EQ(cmp.wait(), 0);

  const Json headers = parse_json(read_text(store_.path() / "last-headers.json")).value().value;
  EXPECT_EQ(headers.value("content-type", ""), "image/png");
  EXPECT_EQ(headers.value("x-amz-acl", ""), "public-read");
  EXPECT_EQ(headers.value("x-amz-content-sha256", ""), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(headers.value("host", ""), fmt::format("127.0.0.1:{}", server_.port));
  EXPECT_FALSE(headers.contains("expect"));

  // A custom domain carries the same encoded key.
  cloud_.s3.custom_domain = "https://cdn.example//";
  cloud_.s3.path_prefix = "  ";
  link = upload_file_to_cloud(cloud_, file);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(*link, "https://cdn.example/a%20b%231.png");
}

TEST_F(S3Upload, VirtualHostedEndpointHasNoSecondBucketSegment) {
  // curl resolves every *.localhost name to the loopback address itself.
  cloud_.s3.endpoint = fmt::format("media.localhost:{}", server_.port);
  cloud_.s3.endpoint = "http://" + cloud_.s3.endpoint;
  const fs::path file = files_.path() / "clip.MP4";
  write_file(file, "not really a video");
  auto link = upload_file_to_cloud(cloud_, file);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(*link, fmt::format("https://media.localhost:{}/shots/clip.MP4", server_.port));
  const Json headers = parse_json(read_text(store_.path() / "last-headers.json")).value().value;
  EXPECT_EQ(headers.value("content-type", ""), "video/mp4");
}

TEST_F(S3Upload, RefusalsAndFailures) {
  const fs::path file = files_.path() / "shot.png";
  write_file(file, "png");

  cloud_.s3.secret_access_key = "wrong";
  auto result = upload_file_to_cloud(cloud_, file);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("S3 upload failed: 403 - <?xml")) << result.error();
  EXPECT_EQ(result.error().size(), std::string_view("S3 upload failed: 403 - ").size() + 200);

  const std::pair<void (*)(S3ProviderConfig&), std::string_view> missing[] = {
      {[](S3ProviderConfig& s) { s.endpoint = " "; }, "the S3 endpoint is not configured"},
      {[](S3ProviderConfig& s) { s.bucket = "\t"; }, "the S3 bucket is not configured"},
      {[](S3ProviderConfig& s) { s.access_key_id = ""; }, "the S3 access key is not configured"},
      {[](S3ProviderConfig& s) { s.secret_access_key = " \n"; }, "the S3 secret key is not configured"},
  };
  for (const auto& [change, message] : missing) {
    CloudConfig cloud = cloud_;
    change(cloud.s3);
    result = upload_file_to_cloud(cloud, file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }

  cloud_.s3.endpoint = "http://127.0.0.1:1";
  result = upload_file_to_cloud(cloud_, file);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("S3 upload failed: ")) << result.error();
}

// Peak resident memory of this process (kB).
long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST_F(S3Upload, TwoGigabyteFileStreamsWithFlatMemory) {
  const fs::path file = files_.path() / "long.webm";
  constexpr std::uintmax_t kSize = std::uintmax_t{2} << 30;
  write_file(file, "");
  fs::resize_file(file, kSize);  // sparse: no disk used
  cloud_.s3.bucket = "sink";
  const long before = peak_rss_kb();
  auto link = upload_file_to_cloud(cloud_, file);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(read_text(store_.path() / "sink-count"), std::to_string(kSize));
  EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << "peak RSS grew while streaming";
}

// Opening a missing file would fail with the system's text: the refusal comes first.
TEST(CloudUpload, TurnedOffRefusesBeforeOpeningTheFile) {
  CloudConfig cloud;
  cloud.enabled = false;
  cloud.s3 = S3ProviderConfig{.endpoint = "e",
                              .region = "",
                              .bucket = "b",
                              .access_key_id = "a",
                              .secret_access_key = "s",
                              .path_prefix = "",
                              .custom_domain = ""};
  auto result = upload_file_to_cloud(cloud, "/nonexistent/kestrova/shot.png");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "cloud upload is turned off in settings");
  cloud.enabled = true;
  result = upload_file_to_cloud(cloud, "/nonexistent/kestrova/shot.png");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("No such file or directory"), std::string::npos) << result.error();
}

class RestUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.port, 0);
    cloud_.enabled = true;
    cloud_.active_provider = "rest";
    cloud_.rest = RestProviderConfig{.url = url("/upload"),
                                     .headers = {{"  X-Token ", "t0ken"}, {" ", "dropped"}},
                                     .file_field_name = "",
                                     .response_is_plain_text = false,
                                     .response_url_path = "data.files[0].url"};
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", server_.port, path);
  }
  Json report() const { return parse_json(read_text(store_.path() / "last.json")).value().value; }

  test::TempDir store_, files_;
  LoopbackServer server_{{"rest", store_.path().string()}};
  CloudConfig cloud_;
};

TEST_F(RestUpload, NameWithQuoteAndLineFeedArrivesAsOneEscapedPart) {
  const fs::path file = files_.path() / "x\"y\nContent-Type: evil.webp";
  write_file(file, std::string(70000, 'w'));
  auto link = upload_file_to_cloud(cloud_, file);
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(*link, "https://files.example/x%22y%0AContent-Type: evil.webp");

  const Json r = report();
  EXPECT_EQ(r["defects"], 0);
  ASSERT_EQ(r["parts"].size(), 1u);
  const Json& part = r["parts"][0];
  EXPECT_EQ(part["name"], "file");
  EXPECT_EQ(part["filename"], "x%22y%0AContent-Type: evil.webp");
  EXPECT_EQ(part["content_type"], "image/webp");
  EXPECT_EQ(part["size"], 70000);
  EXPECT_EQ(part["extra_headers"].size(), 0u);
  EXPECT_EQ(r["headers"].value("x-token", ""), "t0ken");
  EXPECT_FALSE(r["headers"].contains("expect"));
}

// A cancel asked while the file streams ends the transfer: no link, and nothing reaches the server whole.
TEST_F(RestUpload, CancelEndsARunningTransfer) {
  const fs::path file = files_.path() / "clip.mp4";
  write_file(file, "");
  fs::resize_file(file, std::uintmax_t{256} << 20);  // sparse
  int asked = 0;
  auto link = upload_file_to_cloud(cloud_, file, [&] { return ++asked > 3; });
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), "upload failed: the upload was cancelled");
  EXPECT_EQ(asked, 4);
  EXPECT_FALSE(fs::exists(store_.path() / "last.json"));
}

TEST_F(RestUpload, ResponsesAndRefusals) {
  const fs::path file = files_.path() / "shot.gif";
  write_file(file, "GIF89a");

  CloudConfig plain = cloud_;
  plain.rest.url = url("/plain");
  plain.rest.response_is_plain_text = true;
  EXPECT_EQ(upload_file_to_cloud(plain, file).value_or("<error>"), "https://files.example/plain.png");

  CloudConfig field = cloud_;
  field.rest.file_field_name = " up\"load ";
  ASSERT_TRUE(upload_file_to_cloud(field, file));
  EXPECT_EQ(report()["parts"][0]["name"], "up%22load");

  const std::pair<void (*)(CloudConfig&), std::string> failures[] = {
      {[](CloudConfig& c) { c.rest.response_url_path = "data.files[1].url"; },
       "URL not found at path \"data.files[1].url\" in response"},
      {[](CloudConfig& c) { c.rest.response_url_path = ""; }, "Response URL path is not configured"},
      {[](CloudConfig& c) { c.rest.url = "  "; }, "the upload URL is not configured"},
      {[](CloudConfig& c) { c.rest.file_field_name = "a\rb"; },
       "the upload's file field name contains a control character"},
  };
  for (const auto& [change, message] : failures) {
    CloudConfig cloud = cloud_;
    change(cloud);
    auto result = upload_file_to_cloud(cloud, file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
  }

  CloudConfig failing = cloud_;
  failing.rest.url = url("/fail");
  auto result = upload_file_to_cloud(failing, file);
  ASSERT_FALSE(result);
  // 200 characters, not bytes: the cut never splits the two-byte é.
  EXPECT_EQ(
      result.error(), "Upload failed: 500 - " + std::string(150, 'x') + [] {
        std::string e;
        for (int i = 0; i < 50; ++i) e += "é";
        return e;
      }());
}

TEST(CloudUpload, JsonUrlPath) {
  const Json response = parse_json(R"({"data":{"files":[{"url":"https://a/1"},{"url":""}],"n":3},
                                      "list":[["x","https://b/2"]]})")
                            .value()
                            .value;
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"data.files[0].url", "https://a/1"},
      {"data.files.+0.url", "https://a/1"},
      {"..data..files[0]url", std::nullopt},
      {"data.files[0].url.", "https://a/1"},
      {"list[0][1]", "https://b/2"},
      {"data.files[1].url", std::nullopt},  // empty text
      {"data.files[2].url", std::nullopt},  // out of range
      {"data.files[-0].url", std::nullopt},
      {"data.files[x].url", std::nullopt},
      {"data.files[18446744073709551616].url", std::nullopt},  // overflows
      {"data.n", std::nullopt},                                // not text
      {"data", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(find_url_at_path(response, path), expected) << path;
}

TEST(CloudUpload, NamesTypesAndEndpoints) {
  const std::pair<fs::path, std::pair<std::string_view, std::string_view>> files[] = {
      {"/x/a.JPG", {"a.JPG", "image/jpeg"}},
      {"/x/a.jpeg", {"a.jpeg", "image/jpeg"}},
      {"b.webp", {"b.webp", "image/webp"}},
      {"c.Gif", {"c.Gif", "image/gif"}},
      {"d.mov", {"d.mov", "video/quicktime"}},
      {"e.webm", {"e.webm", "video/webm"}},
      {"f", {"f", "image/png"}},
      {"g.tiff", {"g.tiff", "image/png"}},
      {"/x/", {"capture.png", "image/png"}},
      {"/x/\xff.mp4", {"capture.png", "image/png"}},
  };
  for (const auto& [path, expected] : files) {
    EXPECT_EQ(upload_file_name(path), expected.first) << path;
    EXPECT_EQ(upload_content_type(upload_file_name(path)), expected.second) << path;
  }

  EXPECT_EQ(endpoint_with_scheme("s3.example.com//"), "https://s3.example.com");
  EXPECT_EQ(endpoint_with_scheme("http://minio:9000/"), "http://minio:9000");
  EXPECT_EQ(endpoint_with_scheme("HTTP://minio"), "https://HTTP://minio");
  EXPECT_EQ(strip_url_scheme("https://https://http://host:9000//"), "host:9000");
  EXPECT_EQ(strip_url_scheme("http://https://host"), "https://host");
  EXPECT_TRUE(is_host_header_name({"host", "x"}));
  EXPECT_FALSE(is_host_header_name({"Host", "x"}));

  // The client leaves a scheme's default port out of Host, so the signature must too.
  const std::pair<std::string_view, std::string_view> hosts[] = {
      {"http://minio:80", "minio"},
      {"https://s3.example.com:443/", "s3.example.com"},
      {"s3.example.com:443", "s3.example.com"},
      {"s3.example.com:80", "s3.example.com:80"},
      {"http://minio:443", "minio:443"},
      {"https://minio:8443", "minio:8443"},
      {"http://minio:8080", "minio:8080"},
      {"https://[::1]:443", "[::1]"},
      {"https://[::1]", "[::1]"},
      {"https://host:443/sub", "host/sub"},
  };
  for (const auto& [endpoint, host] : hosts) EXPECT_EQ(host_as_sent(endpoint), host) << endpoint;
}

TEST(CloudUpload, ConfiguredRules) {
  CloudConfig cloud;
  cloud.enabled = true;
  cloud.active_provider = "s3";
  cloud.s3 = S3ProviderConfig{.endpoint = " ",
                              .region = "",
                              .bucket = "b",
                              .access_key_id = "a",
                              .secret_access_key = "s",
                              .path_prefix = "",
                              .custom_domain = ""};
  EXPECT_TRUE(cloud.is_configured());  // raw texts, untrimmed
  EXPECT_EQ(cloud.s3.missing_field(), "endpoint");
  cloud.active_provider = "ftp";  // judged on the S3 fields
  EXPECT_TRUE(cloud.upload_enabled());
  cloud.s3.secret_access_key.clear();
  EXPECT_FALSE(cloud.is_configured());
  cloud.active_provider = "rest";
  cloud.rest.url = "http://x";
  cloud.rest.response_url_path = "";
  EXPECT_FALSE(cloud.is_configured());
  cloud.rest.response_is_plain_text = true;
  EXPECT_TRUE(cloud.is_configured());
  cloud.enabled = false;
  EXPECT_FALSE(cloud.upload_enabled());
}

// The connection test: a signed HEAD on the bucket, a plain HEAD on the REST endpoint.

TEST(ConnectionCheck, S3BucketIsCheckedWithASignedHead) {
  test::TempDir store;
  LoopbackServer server({"s3", "AKIDCHECK", "right-secret", store.path().string()});
  ASSERT_NE(server.port, 0);
  CloudConfig cloud;
  cloud.active_provider = "s3";
  cloud.s3.endpoint = fmt::format("http://127.0.0.1:{}/", server.port);
  cloud.s3.bucket = "media";
  cloud.s3.access_key_id = " AKIDCHECK ";
  cloud.s3.secret_access_key = "right-secret";
  EXPECT_TRUE(test_cloud_connection(cloud).has_value());  // empty region: signed for "auto"

  CloudConfig other = cloud;
  other.s3.bucket = "status-304";
  EXPECT_EQ(test_cloud_connection(other).error(), "bucket check failed: 304");

  other = cloud;
  other.s3.secret_access_key = "wrong";
  const auto refused = test_cloud_connection(other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("bucket check failed: ")) << refused.error();
  EXPECT_NE(refused.error().find("403"), std::string::npos) << refused.error();
}

TEST(ConnectionCheck, MissingFieldsFailBeforeAnyRequest) {
  struct Case {
    const char* what;
    std::function<void(CloudConfig&)> edit;
    std::string error;
  };
  const Case cases[] = {
      {"s3 endpoint blank",
       [](CloudConfig& c) {
         c.active_provider = "s3";
         c.s3.endpoint = "   ";
       },
       "the S3 endpoint is not configured"},
      {"s3 keys empty",
       [](CloudConfig& c) {
         c.active_provider = "s3";
         c.s3.endpoint = "http://127.0.0.1:9";
         c.s3.bucket = "b";
       },
       "the S3 access key is not configured"},
      {"rest url blank",
       [](CloudConfig& c) {
         c.active_provider = "rest";
         c.rest.url = " ";
       },
       "the upload URL is not configured"},
      {"rest path wanted",
       [](CloudConfig& c) {
         c.active_provider = "rest";
         c.rest.url = "http://127.0.0.1:9/up";
         c.rest.response_is_plain_text = false;
         c.rest.response_url_path = " ";
       },
       "the response URL path is not configured"},
      // Only "s3" exactly is the S3 provider.
      {"upper-case S3 is REST",
       [](CloudConfig& c) {
         c.active_provider = "S3";
         c.rest.url = "";
       },
       "the upload URL is not configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudConfig cloud;
    c.edit(cloud);
    const auto result = test_cloud_connection(cloud);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(ConnectionCheck, RestEndpointAnswersToHead) {
  test::TempDir store;
  LoopbackServer server({"rest", store.path().string()});
  ASSERT_NE(server.port, 0);
  CloudConfig cloud;
  cloud.active_provider = "rest";
  cloud.rest.response_is_plain_text = true;  // no response path needed then
  cloud.rest.response_url_path = "";
  auto at = [&](std::string_view path) {
    cloud.rest.url = fmt::format("http://127.0.0.1:{}{}", server.port, path);
    return test_cloud_connection(cloud);
  };
  EXPECT_TRUE(at("/upload").has_value());
  EXPECT_TRUE(at("/status-304").has_value());
  const auto refused = at("/status-405");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("could not reach the endpoint: ")) << refused.error();
  EXPECT_NE(refused.error().find("405"), std::string::npos) << refused.error();

  // A server that never answers ends at the time limit, not before.
  const auto start = std::chrono::steady_clock::now();
  const auto silent = at("/silent");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(silent.error().starts_with("could not reach the endpoint: ")) << silent.error();
  EXPECT_GE(waited, kConnectionTestLimit - std::chrono::milliseconds(100));
  EXPECT_LT(waited, kConnectionTestLimit + std::chrono::seconds(10));
}

}  // namespace
}  // namespace kestrova
