/*
 * Checks what happens to the wallpaper's background image when the document is written. A readable
 * regular file must come out as a base64 data URL whose type follows the file's extension and
 * whose payload decodes to the same bytes. Anything else in the second test must come out as the
 * text that went in.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/annotation/editor_document.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::string written_background(const std::string& image) {
  PersistedEditorState doc;
  doc.wallpaper.background_image = image;
  Json out = write_editor_state(doc);
  EXPECT_EQ(doc.wallpaper.background_image, image);  // the document itself keeps what it had
  return out["wallpaper"]["backgroundImage"].get<std::string>();
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on file before
  // another process or the writer reads them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The embedded payload decodes, with coreutils, to the file's bytes.
void expect_payload_equals_file(const std::string& url, const fs::path& file, const fs::path& dir) {
  std::size_t comma = url.find(',');
  ASSERT_NE(comma, std::string::npos);
  write_bytes(dir / "payload.b64", url.substr(comma + 1));
  // After `sh -c script`, the first argument becomes $0, so the three paths are $0, $1 and $2. The
  // exit status is that of cmp, or of base64 if decoding fails.
  test::Subprocess check({"/bin/sh", "-c", "base64 -d \"$0\" > \"$1\" && cmp \"$1\" \"$2\"",
                          (dir / "payload.b64").string(), (dir / "decoded").string(), file.string()});
  EXPECT_EQ(check.wait(), 0) << check.stderr_text();
}

TEST(EditorDocumentEmbed, EmbedsARegularFileWithTheTypeOfItsExtension) {
  test::TempDir dir;
  std::string bytes;
  // The odd multiplier runs through all 256 byte values, zero included. The length is 3 * 23333 +
  // 1, so the last base64 group needs padding.
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
  struct Case {
    const char* name;
    const char* mime;
  };
  // All files hold the same bytes, so the type can come just from the name. Upper case counts, and
  // an unknown or absent extension falls back to image/png.
  for (Case c : {Case{"photo.JPG", "image/jpeg"}, Case{"a.jpeg", "image/jpeg"}, Case{"b.WebP", "image/webp"},
                 Case{"c.gif", "image/gif"}, Case{"d.svg", "image/svg+xml"}, Case{"noextension", "image/png"},
                 Case{"e.bmp", "image/png"}}) {
    SCOPED_TRACE(c.name);
    fs::path file = dir.path() / c.name;
    write_bytes(file, bytes);
    std::string url = written_background(file.string());
    EXPECT_TRUE(url.starts_with(std::string("data:") + c.mime + ";base64,")) << url.substr(0, 40);
    expect_payload_equals_file(url, file, dir.path());
  }
}

TEST(EditorDocumentEmbed, KeepsThePathOfWhatItCannotOrMustNotRead) {
  test::TempDir dir;
  fs::path fifo = dir.path() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path huge = dir.path() / "huge.png";
  // One byte over the limit is the smallest size that must be refused; truncate sets the length
  // without writing the data.
  test::Subprocess truncate(
      {"/usr/bin/truncate", "-s", std::to_string(kMaxEmbeddedImageBytes + 1), huge.string()});
  ASSERT_EQ(truncate.wait(), 0);
  const std::string kept[] = {
      (dir.path() / "missing.png").string(), fifo.string(),          huge.string(), dir.path().string(),
      "data:image/png;base64,AAAA",          "data:text/plain,hello"};
  // A read that waited for a writer on the FIFO would hang here.
  for (const std::string& image : kept) {
    SCOPED_TRACE(image);
    EXPECT_EQ(written_background(image), image);
  }
}

}  // namespace
}  // namespace kestrova
