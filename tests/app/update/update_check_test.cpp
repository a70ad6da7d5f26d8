// The update check and download against a loopback HTTPS server with a throw-away CA.

#include "app/update/update_check.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "app/update/update_download.h"
#include "common/json/json.h"
#include "platform/crypto/primitives.h"
#include "platform/fs/read_file.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace update_status;

// The asset the tests expect to be chosen. publish() lists an arm64 package ahead of it, so taking
// the first .run would be caught.
constexpr std::string_view kPackage = "kestrova-1.0.8-linux-x64.run";

// Encodes the raw digest bytes in base64, not their hex form, since that is how the checksums are
// published and compared here.
std::string sha512_base64(std::string_view bytes) {
  platform::Sha512 digest;
  digest.update(platform::as_bytes(bytes));
  return platform::base64_encode(digest.finish());
}

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// bytes are flushed and closed before the server or a child process reads them.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

using test::names_in;

// One server for the suite: making its certificates takes a moment.
class UpdateServer : public ::testing::Test {
 public:
  // The server's first output line is its port. If none comes within 60 seconds, port_ stays 0 and
  // SetUp() stops each test before its body runs.
  static void SetUpTestSuite() {
    folder_ = new test::TempDir;
    server_ = new test::Subprocess(
        {"/usr/bin/python3", KESTROVA_UPDATE_SCRIPTS "/release_server.py", folder_->path().string()});
    if (auto line = server_->read_line(std::chrono::seconds(60))) port_ = std::stoi(*line);
  }
  static void TearDownTestSuite() {
    // Stdin is closed before the wait, and the folder is deleted last because the server was
    // started on it.
    server_->close_stdin();
    (void)server_->wait();
    delete server_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_NE(port_, 0);
    // Removes what an earlier test published. ca.pem lies beside www, not in it, so it survives.
    fs::remove_all(www());
    source_ = ReleaseSource{.api_base = url(""), .ca_file = (folder_->path() / "ca.pem").string()};
  }

  // Tests change the server's answers by writing here: www/dl/pkg is served as /dl/pkg, and a file
  // that is not there gives a 404.
  static fs::path www() { return folder_->path() / "www"; }
  static std::string url(std::string_view path) { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

  // A release "tag" whose assets are latest.yml and the package, with `package` as its bytes.
  void publish(std::string_view tag, std::string_view package, std::string_view yml_checksum) {
    // Nothing is ever written for /dl/arm, so a check that chose that asset could not download it.
    const Json release = {
        {"tag_name", tag},
        {"body", "<p>New&nbsp;things</p><ul><li>Faster</li></ul>"},
        {"assets",
         Json::array(
             {{{"name", "latest.yml"}, {"browser_download_url", url("/dl/latest.yml")}},
              {{"name", "kestrova-1.0.8-linux-arm64.run"}, {"browser_download_url", url("/dl/arm")}},
              {{"name", kPackage}, {"browser_download_url", url("/dl/pkg")}, {"size", package.size()}}})}};
    write_file(www() / "repos/Vandrelle/Kestrova/releases/latest", release.dump());
    write_file(www() / "dl/pkg", package);
    // The wanted entry comes second, with a quoted name, a CRLF line end and a quoted checksum.
    // The closing path line has no sha512 after it, so the checksum has to come from the files
    // list.
    write_file(
        www() / "dl/latest.yml",
        fmt::format("version: 1.0.8\nfiles:\n  - url: kestrova-1.0.8-linux-arm64.run\n    sha512: other==\n"
                    "  - url: \"{}\"\r\n    sha512: '{}'\n    size: {}\npath: {}\n",
                    kPackage, yml_checksum, package.size(), kPackage));
  }

  static inline test::TempDir* folder_ = nullptr;
  static inline test::Subprocess* server_ = nullptr;
  static inline int port_ = 0;
  ReleaseSource source_;
  // The fixture is built anew for each test, so downloads start in an empty folder although the
  // server is shared.
  test::TempDir cache_;
};

TEST_F(UpdateServer, NewerReleaseIsFoundDownloadedAndVerified) {
  std::string package(300 * 1024 + 17, '\0');
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats. Zero bytes and
  // line ends are among them, and any text handling on the way would change the digest.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 % 256);
  // These spaces end up inside the quotes in latest.yml, so the download passes only if they are
  // trimmed before the checksums are compared.
  publish("v1.0.8", package, "  " + sha512_base64(package) + " ");

  const UpdateStatus status = check_for_update(source_, kRunningVersion);
  const auto* available = std::get_if<Available>(&status);
  ASSERT_TRUE(available) << status.index() << " "
                         << (std::holds_alternative<Failed>(status) ? std::get<Failed>(status).message : "");
  EXPECT_EQ(available->update.version, "1.0.8");
  EXPECT_EQ(available->update.file_name, kPackage);
  EXPECT_EQ(available->update.download_url, url("/dl/pkg"));
  EXPECT_EQ(available->update.size, package.size());
  // The HTML body becomes plain text: the entity turns into a space, the paragraph ends in a blank
  // line and the list item gets a dash.
  EXPECT_EQ(available->update.notes, "New things\n\n- Faster");

  const fs::path dir = cache_.path() / "kestrova" / "updates";
  // A stale file already holds the target name, so the download has to replace it rather than fail
  // or keep it.
  write_file(dir / kPackage, "an older package of the same name");
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::vector<float> progress;
  auto path = download_update(source_, available->update, dir, [&](float f) { progress.push_back(f); });
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, dir / kPackage);
  EXPECT_EQ(platform::read_file(*path).value_or(""), package);
  // One name alone shows that no partial file is left beside the package.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{std::string(kPackage)});
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits. The folder must still be open to its owner alone after the
  // download.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Without a Content-Length the asset's size drives the progress; without either there is none.
  AvailableUpdate streamed = available->update;
  streamed.download_url = url("/nolength/dl/pkg");
  progress.clear();
  ASSERT_TRUE(download_update(source_, streamed, dir, [&](float f) { progress.push_back(f); }));
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  // Size 0 means unknown, not empty: the 307217 bytes are still accepted, and the callback is not
  // called at all.
  streamed.size = 0;
  progress.clear();
  ASSERT_TRUE(download_update(source_, streamed, dir, [&](float f) { progress.push_back(f); }));
  EXPECT_TRUE(progress.empty());
}

TEST_F(UpdateServer, CheckOutcomes) {
  struct Case {
    const char* name;
    std::function<void(UpdateServer&)> publish_it;
    UpdateStatus expected;
  };
  const std::string package = "#!/bin/sh\n";
  const std::string checksum = sha512_base64(package);
  const fs::path latest = www() / "repos/Vandrelle/Kestrova/releases/latest";
  const Case cases[] = {
      {"same version", [&](UpdateServer& s) { s.publish("v1.0.7", package, checksum); }, UpToDate{}},
      {"older version", [&](UpdateServer& s) { s.publish("1.0.6", package, checksum); }, UpToDate{}},
      {"pre-release of the same", [&](UpdateServer& s) { s.publish("v1.0.7-beta", package, checksum); },
       UpToDate{}},
      {"no latest.yml",
       [&](UpdateServer& s) {
         // Publishing first leaves latest.yml on the server, so the outcome comes from its absence
         // in the asset list, not from a failed fetch.
         s.publish("v1.0.8", package, checksum);
         write_file(latest, R"({"tag_name":"v1.0.8","assets":[{"name":"kestrova-1.0.8-linux-x64.run",
                               "browser_download_url":"https://example/x"}]})");
       },
       Unavailable{}},
      {"no assets", [&](UpdateServer&) { write_file(latest, R"({"tag_name":"v1.0.8"})"); }, Unavailable{}},
      {"no package for us",
       [&](UpdateServer& s) {
         // latest.yml is listed but not on the server. Fetching it would give a 404, so the
         // expected message has to come from the asset list alone.
         write_file(latest, fmt::format(R"({{"tag_name":"v1.0.8","assets":[{{"name":"latest.yml",
                                        "browser_download_url":"{}"}}]}})",
                                        s.url("/dl/latest.yml")));
       },
       Failed{"release 1.0.8 has no installer for this platform"}},
      {"no checksum for the package",
       [&](UpdateServer& s) {
         s.publish("v1.0.8", package, checksum);
         // The only checksum left belongs to the arm64 package and must not be used for ours.
         write_file(www() / "dl/latest.yml", "path: kestrova-1.0.8-linux-arm64.run\nsha512: abc\n");
       },
       Failed{"latest.yml has no checksum for kestrova-1.0.8-linux-x64.run"}},
      {"no tag", [&](UpdateServer&) { write_file(latest, R"({"name":"x"})"); },
       Failed{"the latest release has no tag"}},
      {"no release", [&](UpdateServer&) {}, Failed{"HTTP status 404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp() runs once per test, not per case, so the tree is emptied here. The last case relies
    // on this for its 404.
    fs::remove_all(www());
    c.publish_it(*this);
    const UpdateStatus status = check_for_update(source_, kRunningVersion);
    EXPECT_EQ(status, c.expected) << (std::holds_alternative<Failed>(status)
                                          ? std::get<Failed>(status).message
                                          : "");
  }

  write_file(latest, "not json");
  EXPECT_TRUE(std::holds_alternative<Failed>(check_for_update(source_, kRunningVersion)));
  // Our CA is not in the system's store: the server is not trusted without it.
  publish("v1.0.8", package, checksum);
  // A complete newer release is published at this point, which leaves the certificate as the only
  // reason to fail.
  const UpdateStatus untrusted =
      check_for_update(ReleaseSource{.api_base = url(""), .ca_file = ""}, kRunningVersion);
  ASSERT_TRUE(std::holds_alternative<Failed>(untrusted));
  EXPECT_NE(std::get<Failed>(untrusted).message.find("certificate"), std::string::npos)
      << std::get<Failed>(untrusted).message;
}

TEST_F(UpdateServer, DownloadFailuresLeaveNoFiles) {
  const std::string package = "#!/bin/sh\necho installed\n";
  publish("v1.0.8", package, sha512_base64("something else"));
  const fs::path dir = cache_.path() / "updates";
  // The download compares against the checksum given here, which is that of other bytes, while
  // /dl/pkg serves the real package.
  AvailableUpdate update{.version = "1.0.8",
                         .file_name = std::string(kPackage),
                         .download_url = url("/dl/pkg"),
                         .size = package.size(),
                         .checksum = sha512_base64("something else"),
                         .notes = std::nullopt};
  // The empty callback also shows that progress reporting is optional.
  auto result = download_update(source_, update, dir, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the downloaded installer does not match the published checksum");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{});

  // A name must be a plain file name. Backslashes and drive prefixes are refused too, although
  // Linux allows them in file names.
  for (const char* name : {"../evil.run", "a/b.run", "a\\b.run", "C:evil.run", "..", ""}) {
    SCOPED_TRACE(name);
    update.file_name = name;
    // The checksum is now the right one, so only the name can cause the refusal.
    update.checksum = sha512_base64(package);
    const fs::path fresh = cache_.path() / "fresh";
    result = download_update(source_, update, fresh, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the release asset has an invalid file name");
    // The folder was not even created, so the name is checked before anything touches the disk.
    EXPECT_FALSE(fs::exists(fresh));
  }

  update.file_name = kPackage;
  update.download_url = url("/dl/missing");
  result = download_update(source_, update, dir, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "HTTP status 404");
}

TEST(UpdatePackage, StartsTheInstallerSilently) {
  test::TempDir dir;
  const fs::path marker = dir.path() / "arguments";
  const fs::path package = dir.path() / "kestrova-1.0.8-linux-x64.run";
  // The script writes its arguments to a temporary file and renames it, so the marker is complete
  // as soon as it exists. Each argument is followed by a bar, which would expose an extra or split
  // one.
  write_file(package, fmt::format("#!/bin/sh\nprintf '%s|' \"$@\" > '{}.tmp' && mv '{}.tmp' '{}'\n",
                                  marker.string(), marker.string(), marker.string()));
  // Without the execute bit the package cannot be run directly as it stands, so starting it has to
  // deal with that.
  fs::permissions(package, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_TRUE(start_update_package(package));
  // The installer runs on its own after the call returns, so the marker is polled for up to 200 x
  // 50 ms = 10 seconds.
  for (int i = 0; i < 200 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(platform::read_file(marker).value_or("<not run>"), "--quiet|");
  EXPECT_FALSE(start_update_package(dir.path() / "missing.run"));
}

TEST(UpdateCheck, VersionsAndLatestYml) {
  const std::tuple<std::string_view, std::string_view, bool> versions[] = {
      {"1.0.8", "1.0.7", true},
      {"1.0.7-1", "1.0.7", true},
      {"1.0.7-beta", "1.0.7", false},
      {"1.0.7", "1.0.7", false},
      {"1.0.6", "1.0.7", false},
      {"1.1", "1.0.7", true},
      {"1.0.7.0", "1.0.7", false},
      {"2", "1.99.99", true},
      {"1.0.7+1", "1.0.7", true},
      {"1..8", "1.0.7", true},
      {"1.0.99999999999999999999", "1.0.7", false}};
  for (const auto& [release, running, newer] : versions) {
    EXPECT_EQ(is_newer_version(release, running), newer) << release << " vs " << running;
  }
  // Dots, dashes and plus signs all separate fields. The empty field between the dot and the dash
  // gives 0, and so does the x.
  EXPECT_EQ(parse_version_numbers("1.-2+x"), (std::vector<std::uint64_t>{1, 0, 2, 0}));

  // Outer spaces go first, then one pair of matching quotes. Mixed quotes stay, and a lone quote
  // is not its own partner.
  const std::pair<std::string_view, std::string_view> quoted[] = {
      {" 'abc' ", "abc"}, {"\"abc\"", "abc"}, {"'abc\"", "'abc\""}, {"'", "'"}, {"''", ""}, {" x ", "x"}};
  for (const auto& [in, out] : quoted) EXPECT_EQ(unquote_yaml_value(in), out) << in;

  const std::string_view yml =
      "files:\n  - url: other.run\n    sha512: AAA\n  - url: 'me.run'\n    sha512: \"BBB\"\npath: "
      "me.run\nsha512: CCC\n";
  // The entry in the files list wins over the closing path and sha512 pair, which would give CCC.
  EXPECT_EQ(latest_yml_checksum(yml, "me.run"), "BBB");
  EXPECT_EQ(latest_yml_checksum(yml, "other.run"), "AAA");
  // A checksum belongs to the name above it, so one that comes before its path line is not used.
  EXPECT_EQ(latest_yml_checksum("sha512: AAA\npath: me.run\n", "me.run"), std::nullopt);
}

}  // namespace
}  // namespace kestrova
