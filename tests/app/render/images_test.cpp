// Decoding against independent tools: ImageMagick writes the fixtures and decodes them (`convert f rgba:-`),
// qoiconv and oiiotool write QOI, EXR and HDR from known values. Headers are patched to claim sizes beyond
// the budget.
#include "app/render/images.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/crypto/primitives.h"
#include "platform/image/image_codecs.h"
#include "platform/image/image_decode.h"
#include "support/strip_png.h"

namespace kestrova::render {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The profile test skips itself when the profile it needs is not in this directory.
constexpr const char* kProfiles = "/usr/share/color/icc/colord";

// Gives each test its own directory, helpers to run command line tools in a shell, and a small
// known picture to feed them. Command lines are put together without quoting, so file names must
// hold no spaces or shell characters.
class ImageFiles : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("kestrova-images-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Returns what the command writes to standard output, which is how the raw pixels of the
  // reference decoder arrive. A failing command marks the test as failed but does not stop it, and
  // when no pipe can be opened the result is empty.
  static std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[65536];
    // The output is read to its end before the pipe is closed. A command still writing would
    // otherwise be cut off and exit with an error.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
  }

  static Bytes read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary that closes with the statement, so a tool started next finds the
  // complete file.
  static void write(const std::string& p, const Bytes& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // A 24 × 16 pattern with every alpha class, as a PAM that ImageMagick reads.
  std::string pattern(bool alpha) {
    std::string p = path(alpha ? "pattern-a.pam" : "pattern.pam");
    std::string header = "P7\nWIDTH 24\nHEIGHT 16\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes bytes(header.begin(), header.end());
    // The fixed seed gives the same blue channel on every run, so a failure can be repeated.
    std::mt19937 rng(4);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        bytes.push_back(static_cast<std::uint8_t>(x * 10));
        bytes.push_back(static_cast<std::uint8_t>(y * 15));
        bytes.push_back(static_cast<std::uint8_t>(rng()));
        // Columns cycle through transparent, opaque and a value that grows with the row, 0 to 240.
        // Without alpha the channel is still written, at 255 throughout.
        bytes.push_back(alpha ? static_cast<std::uint8_t>((x % 3 == 0) ? 0 : (x % 3 == 1 ? 255 : y * 16))
                              : 255);
      }
    write(p, bytes);
    return p;
  }

  fs::path dir_;
};

// Compares a decoded image with raw RGBA bytes and reports the largest difference once, in place
// of one failure per byte. With compare_hidden false, pixels the reference holds as fully
// transparent are left out.
void expect_pixels(const DecodedImage& image, const std::string& rgba, int tolerance,
                   bool compare_hidden = true) {
  Bytes ours = image.to_rgba8();
  ASSERT_EQ(ours.size(), rgba.size());
  int worst = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Rounds down to the pixel's first byte: index 6 belongs to the pixel starting at 4, whose
    // alpha is at 7.
    const std::size_t px = i / 4 * 4;
    if (!compare_hidden && static_cast<std::uint8_t>(rgba[px + 3]) == 0) continue;  // colour under alpha 0
    // The reference bytes sit in a string whose char may be signed. Without the cast a value of
    // 200 could read as -56.
    worst = std::max(worst, std::abs(int{ours[i]} - static_cast<std::uint8_t>(rgba[i])));
  }
  EXPECT_LE(worst, tolerance);
}

TEST_F(ImageFiles, FormatsEqualImageMagicksPixels) {
  struct Case {
    const char* name;
    const char* options;
    bool alpha;
    int tolerance;
  };
  // Nothing but the JPEG gets a tolerance, since decoders may round its transform differently. The
  // other formats store exact values.
  for (const Case& c :
       {Case{"a.png", "", true, 0}, Case{"a16.png", "-depth 16", true, 0},
        Case{"grey.png", "-colorspace Gray", false, 0}, Case{"a.jpg", "-quality 90", false, 1},
        Case{"a.webp", "-define webp:lossless=true", true, 0}, Case{"a.tif", "", true, 0},
        Case{"a.gif", "", false, 0}, Case{"a.bmp", "", false, 0}}) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    run(std::string("convert ") + pattern(c.alpha) + " " + c.options + " " + file);
    const bool png = std::string(c.name).ends_with(".png");
    if (png) run("pngcheck -q " + file);
    const auto bytes = platform::read_regular_file(file);
    ASSERT_TRUE(bytes);
    // The header probe answers for PNG alone and gives nothing for every other format.
    EXPECT_EQ(platform::png_header_size(*bytes), png ? std::optional(std::pair(24u, 16u)) : std::nullopt);
    auto decoded = decode_image_file(file);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 24u);
    EXPECT_EQ(decoded->height, 16u);
    // The reference is decoded from the written file and not from the pattern, so what the encoder
    // lost, such as colours beyond a GIF's palette, does not count against the decoder. Colour
    // under zero alpha is skipped in the cases with transparency.
    expect_pixels(*decoded, run("convert " + file + "[0] -depth 8 rgba:-"), c.tolerance, c.alpha == false);
    if (std::string(c.name) == "grey.png") {
      EXPECT_TRUE(decoded->grey);
    }
  }
}

// The editor's 16-bit PNGs come 8-bit from libpng's own scaling: every 16-bit value of every channel of every
// colour type gives the byte `to_rgba8` gives from the 16-bit pixels, which round v × 255 / 65535.
TEST_F(ImageFiles, EditorsSixteenBitPngsEqualTheSixteenBitPixelsConverted) {
  struct Case {
    const char* type;
    int depth;
    int color_type;
  };
  for (const Case& c :
       {Case{"GRAYSCALE", 1, 0}, Case{"GRAYSCALE_ALPHA", 2, 4}, Case{"RGB", 3, 2}, Case{"RGB_ALPHA", 4, 6}}) {
    SCOPED_TRACE(c.type);
    // 256 × 256 pixels: channel k of pixel v holds (v × odd_k) mod 65536, so each channel meets all values.
    std::string header = "P7\nWIDTH 256\nHEIGHT 256\nDEPTH " + std::to_string(c.depth) +
                         "\nMAXVAL 65535\nTUPLTYPE " + c.type + "\nENDHDR\n";
    Bytes pam(header.begin(), header.end());
    // Multiplying by an odd number modulo 65536 never maps two values to one, so each channel runs
    // through all 65536 values, each in its own order.
    constexpr std::uint32_t kOdd[] = {1, 40503, 7, 3};
    for (std::uint32_t v = 0; v < 65536; ++v)
      for (int k = 0; k < c.depth; ++k) {
        const std::uint32_t value = (v * kOdd[k]) & 0xffff;
        // PAM stores 16-bit samples with the high byte first.
        pam.push_back(static_cast<std::uint8_t>(value >> 8));
        pam.push_back(static_cast<std::uint8_t>(value));
      }
    const std::string source = path("s.pam"), file = path("s.png");
    write(source, pam);
    // The colour type is forced because the encoder may otherwise choose a different one that fits
    // the pixels.
    run("convert " + source + " -depth 16 -define png:color-type=" + std::to_string(c.color_type) + " " +
        file);
    run("pngcheck -q " + file);
    const Bytes bytes = read(file);
    auto wide = platform::decode_image_bytes(bytes);
    auto narrow = platform::decode_image_bytes(bytes, /*for_editor=*/true);
    ASSERT_TRUE(wide && narrow);
    ASSERT_EQ(wide->depth, DecodedImage::Depth::U16);
    ASSERT_EQ(narrow->depth, DecodedImage::Depth::U8);
    EXPECT_EQ(narrow->grey, c.depth <= 2);
    const Bytes expected = wide->to_rgba8();
    // Equal sizes also show that the editor's form is already expanded to four channels, even for
    // grey pictures.
    ASSERT_EQ(narrow->data.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) differing += narrow->data[i] != expected[i];
    EXPECT_EQ(differing, 0u);
  }
}

TEST_F(ImageFiles, QoiExrAndHdrGiveTheValuesTheyWereWrittenFrom) {
  const std::string png = path("q.png"), qoi = path("q.qoi");
  run("convert " + pattern(true) + " " + png);
  run("qoiconv " + png + " " + qoi);
  auto decoded = decode_image_file(qoi);
  ASSERT_TRUE(decoded) << decoded.error().message;
  // The PNG the QOI was made from serves as reference, so the check does not depend on ImageMagick
  // reading QOI.
  expect_pixels(*decoded, run("convert " + png + " -depth 8 rgba:-"), 0);

  for (const char* name : {"c.exr", "c.hdr"}) {
    SCOPED_TRACE(name);
    const std::string file = path(name);
    run(std::string("oiiotool --pattern constant:color=0.25,0.5,0.75 5x3 3 ") +
        (std::string(name).ends_with("exr") ? "-d half " : "") + "-o " + file);
    auto image = decode_image_file(file);
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_EQ(image->width, 5u);
    Bytes rgba = image->to_rgba8();
    // The values are scaled straight to bytes with no gamma curve: 0.25 × 255 = 63.75 gives 64,
    // where sRGB encoding would give about 137. The tolerance of 1 covers the rounding of the
    // stored floats.
    EXPECT_NEAR(rgba[0], 64, 1);
    EXPECT_NEAR(rgba[1], 128, 1);
    EXPECT_NEAR(rgba[2], 191, 1);
    // The pictures have three channels, so the alpha has to be filled in as opaque.
    EXPECT_EQ(rgba[3], 255);
  }
}

TEST_F(ImageFiles, EmbeddedProfilesBecomeSrgb) {
  const std::string profile = std::string(kProfiles) + "/AdobeRGB1998.icc",
                    srgb = std::string(kProfiles) + "/sRGB.icc";
  if (!fs::exists(profile)) GTEST_SKIP() << "colord-data is not installed";
  for (const char* name : {"adobe.png", "adobe.jpg", "adobe.webp", "adobe.tif"}) {
    SCOPED_TRACE(name);
    const std::string file = path(name);
    // The first profile merely labels the untagged pixels as sRGB. The second converts them to
    // Adobe RGB and is the one embedded, so a decoder that ignored it would return visibly
    // different numbers.
    run("convert " + pattern(false) + " -profile " + srgb + " -profile " + profile + " -quality 100 " +
        (std::string(name).ends_with("webp") ? "-define webp:lossless=true " : "") + file);
    auto decoded = decode_image_file(file);
    ASSERT_TRUE(decoded) << decoded.error().message;
    // Both sides convert back to sRGB by their own arithmetic, hence the tolerance of 2.
    expect_pixels(*decoded, run("convert " + file + " -profile " + srgb + " -depth 8 rgba:-"), 2);
  }
}

// Writes a big-endian number in place, as PNG and QOI headers need. The four bytes from `at` must
// already exist.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// The checksum PNG chunks carry, worked out bit by bit. Patched headers need it recomputed, or a
// decoder could reject them as damaged before it looks at their size.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffff;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The subtraction gives all ones when the low bit is set and zero when it is not, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320 & (0u - (c & 1)));
  }
  return ~c;
}
// Returns the first match, or npos when there is none, which callers must check before using it as
// an index.
std::size_t find(const Bytes& b, std::string_view what) {
  auto it = std::search(b.begin(), b.end(), what.begin(), what.end());
  return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}

// Every format whose header claims 20000 × 20000 (WebP: 16383²) fails before any pixel is decoded.
TEST_F(ImageFiles, OversizedHeadersFailBeforeDecoding) {
  auto make = [&](const char* name, const char* options = "") {
    run("convert " + pattern(true) + " " + options + " " + path(name));
    return read(path(name));
  };
  std::vector<std::pair<std::string, Bytes>> cases;
  {
    Bytes b = make("big.png");
    // Width and height follow the 8-byte signature and the chunk's length and type. The checksum
    // at 29 covers the 17 bytes from the type at 12 to the end of the header data.
    put_be32(b, 16, 20000);
    put_be32(b, 20, 20000);
    put_be32(b, 29, crc32(&b[12], 17));
    cases.emplace_back("png", b);
  }
  {
    Bytes b = make("big.jpg");
    // Walk the segments to the frame header and patch its height and width.
    for (std::size_t i = 2; i + 9 < b.size();) {
      ASSERT_EQ(b[i], 0xff);
      if (b[i + 1] >= 0xc0 && b[i + 1] <= 0xc2) {
        // Height comes before width, after the two marker bytes, two length bytes and one of
        // precision.
        b[i + 5] = 20000 >> 8, b[i + 6] = 20000 & 0xff, b[i + 7] = 20000 >> 8, b[i + 8] = 20000 & 0xff;
        break;
      }
      // A segment's length counts its own two bytes but not the marker, so the marker's two are
      // added.
      i += 2 + (std::size_t{b[i + 2]} << 8 | b[i + 3]);
    }
    cases.emplace_back("jpeg", b);
  }
  {
    Bytes b = make("big.webp", "-define webp:lossless=true");
    std::size_t at = find(b, "VP8L");
    ASSERT_NE(at, std::string::npos);
    // After the signature byte: 14 bits width - 1, 14 bits height - 1, then alpha and version bits.
    std::uint32_t word = 0;
    // The chunk name, a 4-byte size and the signature byte come first, which puts the packed sizes
    // at offset 9.
    for (int i = 0; i < 4; ++i) word |= std::uint32_t{b[at + 9 + i]} << (8 * i);
    // The mask keeps the top four bits and clears both 14-bit fields. Each then gets 16382, the
    // largest side less one.
    word = (word & 0xf0000000u) | 16382u | (16382u << 14);
    for (int i = 0; i < 4; ++i) b[at + 9 + i] = static_cast<std::uint8_t>(word >> (8 * i));
    cases.emplace_back("webp", b);
  }
  {
    Bytes b = make("big.gif");
    // The screen size is stored as two little-endian 16-bit numbers, width first.
    b[6] = 20000 & 0xff, b[7] = 20000 >> 8, b[8] = 20000 & 0xff, b[9] = 20000 >> 8;
    cases.emplace_back("gif", b);
  }
  {
    Bytes b = make("big.bmp");
    for (int i = 0; i < 4; ++i)
      b[18 + i] = static_cast<std::uint8_t>(20000 >> (8 * i)),
             b[22 + i] = static_cast<std::uint8_t>(20000 >> (8 * i));
    cases.emplace_back("bmp", b);
  }
  {
    Bytes b = make("big.qoi.png");
    run("qoiconv " + path("big.qoi.png") + " " + path("big.qoi"));
    // The PNG held so far was just input for the converter. From here on the bytes are the QOI's,
    // whose header has no checksum to renew.
    b = read(path("big.qoi"));
    put_be32(b, 4, 20000);
    put_be32(b, 8, 20000);
    cases.emplace_back("qoi", b);
  }
  {
    Bytes b = make("big.tif", "-compress none");
    // Little-endian TIFF from ImageMagick: patch the ImageWidth and ImageLength entries of the first IFD.
    ASSERT_EQ(b[0], 'I');
    std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t{b[7]} << 24;
    const unsigned count = b[ifd] | b[ifd + 1] << 8;
    for (unsigned e = 0; e < count; ++e) {
      // Entries are 12 bytes each after a 2-byte count, with the value in the last four.
      std::uint8_t* entry = &b[ifd + 2 + e * 12];
      const unsigned tag = entry[0] | entry[1] << 8;
      if (tag == 256 || tag == 257) {
        // Writing all four bytes sets the value whether the entry is declared 16 or 32 bits wide.
        entry[8] = 20000 & 0xff, entry[9] = 20000 >> 8, entry[10] = 0, entry[11] = 0;
      }
    }
    cases.emplace_back("tiff", b);
  }
  {
    std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n";
    Bytes b(text.begin(), text.end());
    // A few filler bytes stand where the rows would be. The claimed size has to be refused before
    // they matter.
    b.resize(b.size() + 64, 0x02);
    cases.emplace_back("hdr", b);
  }
  {
    run("oiiotool --pattern constant:color=0.5,0.5,0.5 4x4 3 -d half -o " + path("big.exr"));
    Bytes b = read(path("big.exr"));
    // The length is given because the text contains zero bytes that would end it early: 11 for the
    // name and 6 for the type, terminators included.
    std::size_t at = find(b, std::string_view("dataWindow\0box2i\0", 17));
    ASSERT_NE(at, std::string::npos);
    std::uint8_t* box = &b[at + 17 + 4];
    // The box holds its minimum corner, then its maximum, and the maximum is inclusive: 0 to 19999
    // makes 20000 pixels.
    for (int k : {2, 3})
      for (int i = 0; i < 4; ++i) box[k * 4 + i] = static_cast<std::uint8_t>(19999 >> (8 * i));
    cases.emplace_back("exr", b);
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto start = std::chrono::steady_clock::now();
    auto result = decode_image_from_memory(bytes);
    ASSERT_FALSE(result);
    // The kind matters as much as the failure. A decoding error would mean that the broken pixel
    // data was reached first.
    EXPECT_EQ(result.error().kind, platform::ImageDecodeErrorKind::Limits) << result.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

// Files that promise more than they hold fail with a message: a Radiance picture cut inside its run-length
// coded rows (its decoder would read zeros and never advance), and a PNG whose header claims more pixels
// than its few bytes could inflate to (refused before their buffer is allocated).
TEST_F(ImageFiles, FilesCutShortFailWithAMessage) {
  run("oiiotool --pattern checker:width=4:height=4 64x16 3 -o " + path("whole.hdr"));
  const Bytes hdr = read(path("whole.hdr"));
  // The whole picture must decode, so that the later failure can come from nothing but the cut.
  ASSERT_TRUE(decode_image_from_memory(hdr));
  run("convert -size 8x8 xc:#3366cc " + path("tiny.png"));
  Bytes claims = read(path("tiny.png"));
  put_be32(claims, 16, 8000);
  put_be32(claims, 20, 8000);
  put_be32(claims, 29, crc32(&claims[12], 17));
  struct Case {
    std::string name;
    Bytes bytes;
    std::string message;
  };
  for (const Case& c :
       {Case{"hdr cut in its rows", Bytes(hdr.begin(), hdr.end() - hdr.size() / 3),
             "HDR: the file ends before its last pixel"},
        Case{"png claiming 8000x8000", claims, "PNG: the file is too small to hold a 8000×8000 picture"}}) {
    SCOPED_TRACE(c.name);
    auto result = decode_image_from_memory(c.bytes);
    ASSERT_FALSE(result);
    // 8000 × 8000 is within the size limits, so this failure comes from the file's length and is
    // reported as a decoding error, unlike the oversized headers above.
    EXPECT_EQ(result.error().kind, platform::ImageDecodeErrorKind::Decoding);
    EXPECT_EQ(result.error().message, c.message);
  }
}

// A strip 1 pixel by 100,000,000 fits the byte budget, but no side may pass kMaxImageSide: the header alone
// refuses it, in either direction, and the size is named; a side of exactly the limit still decodes. The
// same sizes are what the cheap header probe reads. A file too large to hold a picture within the budget is
// refused before a byte of it is read.
TEST_F(ImageFiles, SidesPastTheLimitAreRefusedFromTheHeader) {
  const auto side = static_cast<std::uint32_t>(platform::kMaxImageSide);
  ASSERT_TRUE(test::write_grey_png(path("edge.png"), 1, side));
  const Bytes edge = read(path("edge.png"));
  auto decoded = decode_image_from_memory(edge);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->height, side);
  struct Case {
    std::uint32_t width, height;
  };
  // The first two strips are far past the limit, and the other two pass it by a single pixel.
  for (const Case& c : {Case{1, 100'000'000}, Case{100'000'000, 1}, Case{1, side + 1}, Case{side + 1, 1}}) {
    SCOPED_TRACE(fmt::format("{}x{}", c.width, c.height));
    Bytes b = edge;
    put_be32(b, 16, c.width);
    put_be32(b, 20, c.height);
    // The checksum is renewed so that the size is the one thing wrong with the header.
    put_be32(b, 29, crc32(&b[12], 17));
    auto result = decode_image_from_memory(b);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, platform::ImageDecodeErrorKind::Limits);
    EXPECT_EQ(result.error().message,
              fmt::format("the image is {} × {} pixels, and no side may be longer than {}", c.width, c.height,
                          side));
    std::ofstream(path("probe.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // The probe merely reports what the header says. It returns these sizes although decoding
    // refuses them.
    const auto probed = platform::read_image_header_size(path("probe.png"));
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, c.width);
    EXPECT_EQ(probed->height, c.height);
  }

  const std::string huge = path("huge.png");
  std::ofstream(huge, std::ios::binary)
      .write(reinterpret_cast<const char*>(edge.data()), static_cast<std::streamsize>(edge.size()));
  fs::resize_file(huge, platform::kMaxImageFileSize + 1);  // sparse: nothing but the picture is on disk
  auto result = decode_image_file(huge);
  ASSERT_FALSE(result);
  // The picture inside is the valid one from above, so the file's size alone causes this, and it
  // counts as an input error, not a limit on pixels.
  EXPECT_EQ(result.error().kind, platform::ImageDecodeErrorKind::Io);
  EXPECT_EQ(result.error().message, "the file is larger than 512 MiB");
}

TEST_F(ImageFiles, TgaIsUnknownAndAFifoIsRefusedAtOnce) {
  run("convert " + pattern(true) + " " + path("a.tga"));
  auto tga = decode_image_file(path("a.tga"));
  ASSERT_FALSE(tga);
  EXPECT_EQ(tga.error().kind, platform::ImageDecodeErrorKind::UnknownFormat);

  const std::string fifo = path("fifo.png");
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would wait forever.
  // Files, data URLs and the cache must all turn its path down without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto start = std::chrono::steady_clock::now();
  auto result = decode_image_file(fifo);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, platform::ImageDecodeErrorKind::Io);
  EXPECT_FALSE(decode_image_data_url(fifo));
  ImageCache cache;
  EXPECT_FALSE(decode_image_cached(cache, fifo));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Files and pixel buffers past the size whose pages are faulted in at once: noise compresses so little
// that the file is that large too. Every byte is the file's or ImageMagick's.
TEST_F(ImageFiles, LargePicturesReadAndDecodeWhole) {
  struct Case {
    const char* name;
    const char* output;
    bool for_editor;
  };
  for (const Case& c : {Case{"big.png", "PNG32:", false}, Case{"big-rgb.png", "-alpha off PNG24:", true},
                        Case{"big.bmp", "-alpha off BMP3:", false}}) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.name);
    // The size is chosen so that three bytes per pixel already exceed 4 MiB: 1531 × 1013 × 3 is
    // 4,652,709, against 4,194,304.
    run(std::string("convert -size 1531x1013 xc: -alpha set -channel RGBA +noise Random +channel -depth 8 ") +
        c.output + file);
    const auto bytes = platform::read_regular_file(file);
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), std::size_t{4} << 20);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(*bytes == read(file));
    auto decoded = decode_image_file(file, c.for_editor);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 1531u);
    EXPECT_EQ(decoded->height, 1013u);
    expect_pixels(*decoded, run("convert " + file + " -depth 8 rgba:-"), 0);
  }
  // An empty file reads as no bytes, not as a failure.
  write(path("empty"), {});
  const auto empty = platform::read_regular_file(path("empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ImageFiles, AGifOfTenThousandFramesDecodesOne) {
  run("convert -size 2x2 xc:red -size 2x2 xc:blue " + path("two.gif"));
  Bytes b = read(path("two.gif"));
  // The second frame, from its graphic control extension to the trailer, repeated.
  const std::array<std::uint8_t, 2> marker{0x21, 0xf9};
  // Finds the next graphic control extension at or after a position.
  auto gce = [&](std::size_t from) {
    return static_cast<std::size_t>(
        std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), marker.begin(), marker.end()) -
        b.begin());
  };
  // The search restarts one byte past the first marker, or it would find that one again.
  const std::size_t second = gce(gce(0) + 1);
  // The last byte is the trailer that ends a GIF. It is left out of both copies and added back
  // once after all the repeats.
  Bytes frame(b.begin() + static_cast<std::ptrdiff_t>(second), b.end() - 1);
  Bytes many(b.begin(), b.end() - 1);
  for (int i = 0; i < 10000; ++i) many.insert(many.end(), frame.begin(), frame.end());
  many.push_back(0x3b);
  auto decoded = decode_image_from_memory(many);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 2u);
  EXPECT_EQ(decoded->to_rgba8()[0], 255);  // the first frame: red
}

TEST_F(ImageFiles, DataUrlsAndTheCache) {
  ImageCache cache;  // the test's own
  const std::string png = path("u.png"), jpg = path("u.jpg");
  run("convert " + pattern(true) + " " + png);
  run("convert " + pattern(false) + " " + jpg);
  for (const std::string& file : {png, jpg}) {
    // The JPEG is labelled as PNG too, so the format has to be found from the bytes.
    std::string url = "data:image/png;base64," + platform::base64_encode(read(file));
    EXPECT_TRUE(decode_image_data_url(url));  // the media type is not examined
  }
  EXPECT_FALSE(decode_image_data_url("data:image/png;base64,@@@"));
  EXPECT_FALSE(decode_image_cached(cache, path("missing.png")));

  const std::string a = png, b = jpg;
  // The same picture as the first under another key. The cache goes by the given text and not by
  // content, so this is a third entry.
  const std::string c = "data:;base64," + platform::base64_encode(read(png));
  auto first_a = decode_image_cached(cache, a);
  ASSERT_TRUE(first_a);
  auto first_b = decode_image_cached(cache, b);
  // These checks compare pointers, not pixels: an equal pointer means a hit and a different one
  // means the picture was decoded again. The order of the calls matters, because this hit is what
  // makes b the older of the two entries.
  EXPECT_EQ(decode_image_cached(cache, a), first_a);  // a hit, now in front
  auto first_c = decode_image_cached(cache, c);       // evicts b, the least recently used
  EXPECT_EQ(decode_image_cached(cache, a), first_a);
  EXPECT_NE(decode_image_cached(cache, b), first_b);
  // The copy has pixels of its own, so changing it leaves the cached picture alone.
  auto copy = decode_image_cached_copy(cache, a);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->data(), first_a->data());
  clear_image_cache(cache);
  EXPECT_NE(decode_image_cached(cache, a), first_a);
}

TEST(ImageConversion, PremultiplyAndStraighten) {
  // Each colour is scaled by alpha: 200 × 128 / 255 = 100.4 gives 100. At alpha 0 the colour is
  // lost, so the 9s become 0.
  auto converted = rgba_to_pixmap(RgbaImage{2, 1, {200, 100, 50, 128, 9, 9, 9, 0}});
  ASSERT_TRUE(converted);
  EXPECT_FALSE(converted->opaque);
  const std::uint8_t* p = converted->pixmap.data();
  EXPECT_EQ((std::array<int, 8>{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}),
            (std::array<int, 8>{100, 50, 25, 128, 0, 0, 0, 0}));
  RgbaImage back = pixmap_to_rgba(converted->pixmap);
  // Dividing again cannot restore what rounding took: 100 × 255 / 128 = 199.2 gives 199, not 200.
  EXPECT_EQ((Bytes(back.pixels.begin(), back.pixels.begin() + 4)), (Bytes{199, 100, 50, 128}));
  // Pixels are looked at two by two: an opaque one beside a translucent one, and a translucent odd last one.
  Pixmap three = *Pixmap::create(3, 1);
  const Bytes premultiplied{10, 20, 30, 255, 64, 32, 0, 128, 1, 2, 3, 4};
  std::copy(premultiplied.begin(), premultiplied.end(), three.data());
  // The opaque pixel passes unchanged. In the odd last one, alpha 4 turns 1, 2, 3 into 63.75,
  // 127.5 and 191.25, rounded to 64, 128 and 191.
  EXPECT_EQ(pixmap_to_rgba(three).pixels, (Bytes{10, 20, 30, 255, 128, 64, 0, 128, 64, 128, 191, 4}));
  // A picture of no size becomes one pixel wide, and it counts as opaque.
  auto empty = rgba_to_pixmap(RgbaImage{0, 0, {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pixmap.width(), 1u);
  EXPECT_TRUE(empty->opaque);

  DisplayImage display = demultiply_rgba_to_bgra_parallel(converted->pixmap);
  const std::uint8_t* d = display.image->constBits();
  EXPECT_EQ((Bytes(d, d + 4)), (Bytes{50, 100, 199, 128}));
  // Each conversion gets a new id, even for the same pixels.
  EXPECT_NE(demultiply_rgba_to_bgra_parallel(converted->pixmap).id, display.id);
  // A premultiplied display image takes the pixmap's own values, red and blue swapped.
  QImage swapped(2, 1, QImage::Format_ARGB32_Premultiplied);
  convert_region_into(converted->pixmap, swapped, 0, 0, 2, 1);
  EXPECT_EQ((Bytes(swapped.constBits(), swapped.constBits() + 8)), (Bytes{25, 50, 100, 128, 0, 0, 0, 0}));
}

// A picture's display image: red and blue swapped, alpha kept, its opacity told from every band (one
// translucent pixel in the last row is enough), made in the given image when that one fits.
TEST(ImageConversion, DisplayImagesSwapRedAndBlueAndTellOpacityFromEveryBand) {
  const std::uint32_t w = 300, h = 1000;  // several bands
  Bytes rgba(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    rgba[i] = 10, rgba[i + 1] = 20, rgba[i + 2] = 30, rgba[i + 3] = 255;
  EXPECT_TRUE(rgba_to_display_image(rgba, w, h).opaque);
  // The last byte is the alpha of the last pixel, so just the final band can notice it.
  rgba.back() = 254;
  auto pages = std::make_shared<QImage>(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
  const StraightDisplayImage shown = rgba_to_display_image(rgba, w, h, pages);
  EXPECT_FALSE(shown.opaque);
  EXPECT_EQ(shown.image.image.get(), pages.get());
  EXPECT_EQ(shown.image.image->pixel(5, 500), qRgba(10, 20, 30, 255));
  EXPECT_EQ(shown.image.image->pixel(w - 1, h - 1), qRgba(10, 20, 30, 254));
  // One row too few: the given image must be left alone and a new one made.
  auto smaller =
      std::make_shared<QImage>(static_cast<int>(w), static_cast<int>(h) - 1, QImage::Format_ARGB32);
  const StraightDisplayImage fresh = rgba_to_display_image(rgba, w, h, smaller);
  EXPECT_NE(fresh.image.image.get(), smaller.get());
  EXPECT_EQ(fresh.image.image->height(), static_cast<int>(h));
}

TEST(ImageConversion, TilesOverlapTheirNeighbours) {
  auto pixmap = Pixmap::create(20000, 2);
  ASSERT_TRUE(pixmap);
  // Column 8191 is the last of the first tile, so it must appear again as the second tile's left
  // overlap.
  pixmap->row(0)[8191 * 4 + 3] = 255;
  pixmap->row(0)[8191 * 4] = 255;
  // 16384 pixels still fit in one image, for which the list of tiles is empty.
  EXPECT_TRUE(split_image_tiles(demultiply_rgba_to_bgra_parallel(*Pixmap::create(16384, 3))).empty());
  auto tiles = split_image_tiles(demultiply_rgba_to_bgra_parallel(*pixmap));
  ASSERT_EQ(tiles.size(), 3u);
  // A middle tile has 8192 columns of its own and one from each neighbour. Its x and width leave
  // the overlap out, and offset_x tells where its own columns start.
  EXPECT_EQ(tiles[1].image.image->width(), 8194);
  EXPECT_EQ(tiles[1].offset_x, 1u);
  EXPECT_EQ(tiles[1].x, 8192u);
  EXPECT_EQ(tiles[1].width, 8192u);
  // The last tile has 3616 columns of its own and a neighbour on the left alone, which makes 3617.
  EXPECT_EQ(tiles[2].image.image->width(), 20000 - 16384 + 1);
  EXPECT_EQ(tiles[0].offset_x, 0u);
  EXPECT_EQ(tiles[1].image.image->constBits()[2], 255);   // its left neighbour's red pixel, as BGRA
  auto opaque = split_pixmap_tiles(*pixmap, 0x00ff0000);  // blue background
  ASSERT_TRUE(opaque);
  const std::uint8_t* t = (*opaque)[1].image.image->constBits();
  // The opaque red overlap pixel hides the background, while the transparent pixel beside it takes
  // on the background's blue and full alpha.
  EXPECT_EQ((Bytes(t, t + 4)), (Bytes{0, 0, 255, 255}));
  EXPECT_EQ((Bytes(t + 4, t + 8)), (Bytes{255, 0, 0, 255}));
}

}  // namespace
}  // namespace kestrova::render
