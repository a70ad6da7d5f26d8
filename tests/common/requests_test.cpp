/*
 * Checks the records that carry request parameters between JSON and typed structs, along with two
 * helpers, one for colours and one for fitting a rectangle. A large table sends JSON text through
 * request_with and a reader, and compares the exact error a caller would receive. Further tests
 * call from_params, validate and to_params directly, for defaults, for values JSON cannot express,
 * and for writing a record and reading it back. Fields are decoded before the record is validated,
 * so a decoding error hides a validation error. Expected messages and key order are compared
 * literally, so a change to either in a record has to be repeated here.
 */
#include "common/contract/requests.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// A request addressed to no module in particular; `params_text` nullptr means no params.
Request request_with(const char* params_text) {
  Request r{"t", "m", "x", std::nullopt};
  if (params_text) {
    // Text that does not parse fails the test here and leaves params absent. Without this check a
    // typing slip in a table row could pass for a request without params.
    auto parsed = parse_json(params_text);
    EXPECT_TRUE(parsed) << params_text;
    if (parsed) r.params = parsed->value;
  }
  return r;
}

Json json_of(const char* text) {
  auto parsed = parse_json(text);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns Json. On failure the caller gets a null value and carries on.
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->value : Json();
}

using HandlerRead = std::function<std::expected<void, HandlerError>(const Request&)>;

// Wraps read_request_params for one record type in the common HandlerRead type, so that table rows
// for different records can share one column. The decoded record is dropped; only success or the
// error is passed on.
template <class R>
HandlerRead reads() {
  return [](const Request& request) -> std::expected<void, HandlerError> {
    auto r = read_request_params<R>(request);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

// The same wrapper for a reader that is a function of its own. The function is a template
// argument, so the lambda has nothing to capture.
template <auto Fn>
HandlerRead reads_with() {
  return [](const Request& request) -> std::expected<void, HandlerError> {
    auto r = Fn(request);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

// One row of the table below: params goes through read, and the outcome is matched against error.
// what appears only in the trace of a failure.
struct HandlerCase {
  const char* what;
  HandlerRead read;
  const char* params;  // nullptr: the request has no params
  const char* error;   // nullptr: the read succeeds; otherwise the INVALID_PARAMS message
};

TEST(ReadRequestParams, AnswersInvalidParamsWithTheFirstProblem) {
  // Readers that serve three or more rows are built once here; the others are written in place in
  // the table.
  const auto start = reads<ScreenRecorderStartRequest>();
  const auto scroll = reads<ScrollCaptureStartRequest>();
  const auto area = reads<CaptureAreaRequest>();
  const auto timer = reads<TimerShowRequest>();
  const auto devices = reads<MediaDeviceListRequest>();
  // These two answer decoding problems with one fixed text, so a missing y and absent params give
  // the same message. A width of 0 decodes well and therefore gets a message of its own.
  const auto overlay_show = reads_with<read_overlay_show_params>();
  const auto overlay_window = reads_with<read_overlay_show_window_params>();
  // Messages that the table compares whole, so even a change of punctuation in the reader fails a
  // row.
  constexpr const char* kTogether = "x, y, width, and height must be provided together";
  constexpr const char* kFrameRate = "frameRate must be between 1 and 240";
  constexpr const char* kScrollArea = "capture requires valid x, y, width, height";
  constexpr const char* kScale = "scaleFactor must be between 0.25 and 8";
  constexpr const char* kArea = "Capture area must have positive dimensions and non-overflowing bounds";
  constexpr const char* kColors = "show requires theme colors";

  // Many rows sit on either side of a limit. With a width of 100, x = 2147483547 ends at
  // 2147483647, the i32 maximum, and is accepted, while x = 2147483600 would end at 2147483700 and
  // is refused. Rows with two faults fix which one is reported: an empty path wins over a width of
  // 0, and a bad area over a bad scale. Null is not treated alike everywhere: it is refused for
  // frameRate but accepted for excludedWindowIds. Absent params are an error of their own for the
  // recorder, yet read like an empty object for the device list and the QR request.
  const HandlerCase cases[] = {
      // screen-recorder "start"
      {"no params", start, nullptr, "start requires params"},
      {"outputPath missing", start, "{}", "missing field `outputPath`"},
      {"none of the four", start, R"({"outputPath":"o"})", nullptr},
      {"x and y only", start, R"({"outputPath":"o","x":1,"y":2})", kTogether},
      {"width 0", start, R"({"outputPath":"o","x":0,"y":0,"width":0,"height":5})",
       "width and height must be positive"},
      {"all four", start, R"({"outputPath":"o","x":-5,"y":0,"width":10,"height":5})", nullptr},
      {"frameRate 0", start, R"({"outputPath":"o","frameRate":0})", kFrameRate},
      {"frameRate 1", start, R"({"outputPath":"o","frameRate":1})", nullptr},
      {"frameRate 240", start, R"({"outputPath":"o","frameRate":240})", nullptr},
      {"frameRate 241", start, R"({"outputPath":"o","frameRate":241})", kFrameRate},
      {"frameRate negative", start, R"({"outputPath":"o","frameRate":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"frameRate null", start, R"({"outputPath":"o","frameRate":null})", "invalid type: null, expected u32"},
      {"extra keys", start, R"({"outputPath":"o","future":[1,{"a":2}]})", nullptr},
      {"excluded ids null", start, R"({"outputPath":"o","excludedWindowIds":null})", nullptr},
      // scroll-capture "start"
      {"scale 0.25", scroll, R"({"x":0,"y":0,"width":10,"height":10,"scaleFactor":0.25})", nullptr},
      {"scale 8", scroll, R"({"x":0,"y":0,"width":10,"height":10,"scaleFactor":8})", nullptr},
      {"scale integer 2", scroll, R"({"x":0,"y":0,"width":10,"height":10,"scaleFactor":2})", nullptr},
      {"scale 0.2499", scroll, R"({"x":0,"y":0,"width":10,"height":10,"scaleFactor":0.2499})", kScale},
      {"scale 8.0001", scroll, R"({"x":0,"y":0,"width":10,"height":10,"scaleFactor":8.0001})", kScale},
      {"x 10.5", scroll, R"({"x":10.5,"y":0,"width":10,"height":10})",
       "invalid type: floating point `10.5`, expected i32"},
      {"x 10", scroll, R"({"x":10,"y":0,"width":10,"height":10})", nullptr},
      {"x + width overflows", scroll, R"({"x":2147483600,"y":0,"width":100,"height":10})", kScrollArea},
      {"x + width at the limit", scroll, R"({"x":2147483547,"y":0,"width":100,"height":10})", nullptr},
      {"height 0", scroll, R"({"x":0,"y":0,"width":10,"height":0})", kScrollArea},
      {"area checked before scale", scroll, R"({"x":0,"y":0,"width":0,"height":10,"scaleFactor":0})",
       kScrollArea},
      {"height missing", scroll, R"({"x":0,"y":0,"width":10})", "missing field `height`"},
      {"speed not text", scroll, R"({"x":0,"y":0,"width":10,"height":10,"autoScrollSpeed":1})",
       "invalid type: integer `1`, expected a string"},
      {"displayId out of u32", scroll, R"({"x":0,"y":0,"width":10,"height":10,"displayId":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      // screenshot "capture-area"
      {"area ok", area, R"({"x":0,"y":0,"width":10,"height":10,"path":"/a.png","extra":true})", nullptr},
      {"empty path", area, R"({"x":0,"y":0,"width":0,"height":10,"path":""})",
       "A destination path is required"},
      {"negative width", area, R"({"x":0,"y":0,"width":-1,"height":10,"path":"p"})", kArea},
      {"y + height overflows", area, R"({"x":0,"y":2147483647,"width":1,"height":1,"path":"p"})", kArea},
      {"path missing", area, R"({"x":0,"y":0,"width":1,"height":1})", "missing field `path`"},
      {"negative excluded id", area,
       R"({"x":0,"y":0,"width":1,"height":1,"path":"p","excludedWindowIds":[1,-1]})",
       "invalid value: integer `-1`, expected u64"},
      // timer-control "show"
      {"colours with one or no #", timer,
       R"({"x":0,"y":0,"duration":3,"color":"#1e1e1e","foregroundColor":"1E1E1E"})", nullptr},
      {"colour with two #", timer,
       R"({"x":0,"y":0,"duration":3,"color":"##1e1e1e","foregroundColor":"#FFFFFF"})", nullptr},
      {"five digits", timer, R"({"x":0,"y":0,"duration":3,"color":"#1e1e1","foregroundColor":"#ffffff"})",
       kColors},
      {"colour word", timer, R"({"x":0,"y":0,"duration":3,"color":"#1e1e1e","foregroundColor":"red"})",
       kColors},
      {"duration missing", timer, R"({"x":0,"y":0,"color":"#1e1e1e","foregroundColor":"#ffffff"})",
       "missing field `duration`"},
      // The first fault in the record's key order, whatever order the keys came in.
      {"fault order", timer, R"({"foregroundColor":1,"x":0,"y":0,"color":"#1e1e1e"})",
       "missing field `duration`"},
      // media-devices "list"
      {"kinds absent", devices, nullptr, nullptr},
      {"kinds known", devices, R"({"kinds":["camera","microphone"]})", nullptr},
      {"kinds unknown", devices, R"({"kinds":["microphone","speaker"]})",
       "unknown variant `speaker`, expected `microphone` or `camera`"},
      {"kinds not a list", devices, R"({"kinds":"camera"})",
       "invalid type: string \"camera\", expected a sequence"},
      // recording-overlay: fixed texts in place of the reader's
      {"overlay show ok", overlay_show, R"({"x":0,"y":0,"width":5,"height":5,"color":"#ff0000"})", nullptr},
      {"overlay show without y", overlay_show, R"({"x":0,"width":5,"height":5})",
       "show requires x, y, width, height"},
      {"overlay show without params", overlay_show, nullptr, "show requires x, y, width, height"},
      {"overlay show width 0", overlay_show, R"({"x":0,"y":0,"width":0,"height":5})",
       "show requires positive width and height"},
      {"overlay window ok", overlay_window, R"({"windowId":42,"belowWindowId":null})", nullptr},
      {"overlay window without params", overlay_window, nullptr, "showWindow requires windowId"},
      {"overlay window id as text", overlay_window, R"({"windowId":"42"})", "showWindow requires windowId"},
      // records without validation
      {"content protection missing", reads<ContentProtectionRequest>(), "{}", "missing field `enabled`"},
      {"camera preview nulls", reads<CameraPreviewRequest>(), R"({"x":null,"deviceId":null,"zoom":3})",
       nullptr},
      {"camera preview x fraction", reads<CameraPreviewRequest>(), R"({"x":1.5})",
       "invalid type: floating point `1.5`, expected i32"},
      {"capture window", reads<CaptureWindowRequest>(), R"({"windowId":7,"path":"p","x":1})", nullptr},
      {"qr path missing", reads<QrDetectRequest>(), nullptr, "missing field `imagePath`"},
      // A NUL (legal as \u0000 in JSON) cannot be part of a file name: every path refuses it.
      {"area path with NUL", area, R"({"x":0,"y":0,"width":1,"height":1,"path":"a.png\u0000x"})",
       "path must not contain a NUL character"},
      {"window path with NUL", reads<CaptureWindowRequest>(), R"({"windowId":7,"path":"\u0000"})",
       "path must not contain a NUL character"},
      {"finish path with NUL", reads<ScrollCaptureFinishRequest>(), R"({"outputPath":"/t/a\u0000.png"})",
       "outputPath must not contain a NUL character"},
      {"ocr path with NUL", reads<OcrRecognizeRequest>(), R"({"imagePath":"a\u0000"})",
       "imagePath must not contain a NUL character"},
      {"qr path with NUL", reads<QrDetectRequest>(), R"({"imagePath":"a\u0000b"})",
       "imagePath must not contain a NUL character"},
      {"recorder path with NUL", start, R"({"outputPath":"o\u0000.mp4"})",
       "outputPath must not contain a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.read(request_with(c.params));
    // A null error means the read must succeed. The streamed error() is evaluated only when the
    // check fails, which matters because a successful result holds no error to read.
    if (!c.error) {
      EXPECT_TRUE(result) << result.error().message;
      continue;
    }
    // ASSERT ends the whole test if a bad request is accepted, since the lines after it read
    // error(), which exists only on failure.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "INVALID_PARAMS");
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(RequestRecords, AbsentKeysTakeTheirDefaults) {
  // outputPath is the one key given because the record cannot be read without it. Calling
  // from_params directly leaves out the handler's wrapping, so the error here is a plain string.
  auto start = ScreenRecorderStartRequest::from_params(json_of(R"({"outputPath":"/v.mp4"})"));
  ASSERT_TRUE(start) << start.error();
  EXPECT_TRUE(start->include_audio);
  EXPECT_FALSE(start->mic_enabled);
  EXPECT_FALSE(start->camera_enabled);
  EXPECT_FALSE(start->keyboard_enabled);
  EXPECT_EQ(start->frame_rate, 60u);
  EXPECT_TRUE(start->excluded_window_ids.empty());
  // One check covers four optional fields: the expression is true as soon as one of them is set.
  EXPECT_FALSE(start->x || start->display_id || start->window_id || start->ios_device_id);
  // validate() returns the problem found, so an empty result means the record is valid. The
  // defaults must therefore pass validation as they stand.
  EXPECT_FALSE(start->validate());

  auto scroll = ScrollCaptureStartRequest::from_params(json_of(R"({"x":1,"y":2,"width":3,"height":4})"));
  ASSERT_TRUE(scroll) << scroll.error();
  EXPECT_EQ(scroll->region.scale_factor, 1.0);
  EXPECT_EQ(scroll->region.display_origin_x, 0);
  EXPECT_EQ(scroll->region.display_origin_y, 0);
  EXPECT_FALSE(scroll->region.display_id);
  // An absent speed gives Medium here, whereas the auto-scroll request further down keeps a null
  // speed as not given.
  EXPECT_EQ(scroll->auto_scroll_speed, AutoScrollSpeed::Medium);
  EXPECT_EQ(scroll->max_height, 20000);
  EXPECT_FALSE(scroll->native_controls || scroll->boundary_only);

  // An empty object is enough, since kinds is not a required key. The empty list means that no
  // kinds were named.
  auto devices = MediaDeviceListRequest::from_params(Json::object());
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->kinds.empty());
}

TEST(RequestRecords, AutoScrollSpeedKnowsOnlyLowerCaseSlowAndFast) {
  // Matching is exact and case-sensitive, and an unknown word falls back to Medium instead of
  // failing the request. Only text gets this leniency: a number as speed is refused, as the table
  // above shows.
  const std::pair<const char*, AutoScrollSpeed> cases[] = {
      {"slow", AutoScrollSpeed::Slow},     {"fast", AutoScrollSpeed::Fast},
      {"medium", AutoScrollSpeed::Medium}, {"", AutoScrollSpeed::Medium},
      {"SLOW", AutoScrollSpeed::Medium},   {"Fast", AutoScrollSpeed::Medium},
      {"turbo", AutoScrollSpeed::Medium},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    Json params = json_of(R"({"x":0,"y":0,"width":1,"height":1})");
    // The key is set on the parsed object so that each word, including the empty one, goes in as a
    // JSON string without quoting by hand.
    params["autoScrollSpeed"] = text;
    auto start = ScrollCaptureStartRequest::from_params(params);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->auto_scroll_speed, expected);

    // The nested braces make an object with the single key speed, because nlohmann reads a list of
    // pairs that start with a string as an object.
    auto auto_scroll = ScrollCaptureAutoScrollRequest::from_params(Json{{"speed", text}});
    ASSERT_TRUE(auto_scroll) << auto_scroll.error();
    EXPECT_EQ(auto_scroll->speed, expected);
  }
  // Null reads as no speed at all, which stays distinct from Medium, the result for an unknown
  // word.
  auto absent = ScrollCaptureAutoScrollRequest::from_params(json_of(R"({"speed":null})"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->speed);
}

TEST(RequestRecords, ScaleFactorMustBeFinite) {
  // JSON text has no NaN or infinity, so the record is filled in directly and only validate() is
  // tested. NaN is the awkward one: it compares false with both limits, so a check written as
  // "below 0.25 or above 8" would let it through.
  ScrollCaptureStartRequest start;
  // The area has to be valid, because it is checked before the scale and its message would come
  // first.
  start.region.rect = {0, 0, 10, 10};
  for (double scale : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(scale);
    start.region.scale_factor = scale;
    EXPECT_EQ(start.validate(), "scaleFactor must be between 0.25 and 8");
  }
}

TEST(RequestRecords, ParamsMustBeAnObject) {
  // An array, null, a string and a number each parse as JSON but have no keys to read. Null is
  // refused here too, although a request without params can still be accepted by some readers.
  for (const char* text : {"[]", "null", "\"x\"", "3"}) {
    SCOPED_TRACE(text);
    auto r = CaptureWindowRequest::from_params(json_of(text));
    ASSERT_FALSE(r);
    // Only this part of the message is compared, so the test does not depend on how the received
    // value is described.
    EXPECT_NE(r.error().find("expected a map"), std::string::npos) << r.error();
  }
}

// Each written record reads back as itself, and is written with the keys the daemon expects, in order.
template <class R>
void expect_round_trip(const R& record, const char* expected_json) {
  // The text is compared before the record is read back. A round trip alone would miss a key
  // misspelt in the same way by writer and reader; the literal text catches that.
  Json params = record.to_params();
  auto text = to_compact_json(params);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, expected_json);
  // Reading uses the Json value and not the text, so this step tests the record alone. R needs an
  // operator== that covers its fields, or a lost field would go unnoticed.
  auto back = R::from_params(params);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);
}

TEST(RequestRecords, WrittenParamsReadBackUnchanged) {
  // The first round leaves the optional fields alone. Scale, display origin and cached are written
  // even at their defaults, while displayId, windowId and excludedWindowIds are left out when
  // unset or empty.
  CaptureAreaRequest area;
  area.region.rect = {-10, 20, 300, 200};
  area.path = "/tmp/shot.png";
  expect_round_trip(area, R"({"x":-10,"y":20,"width":300,"height":200,"scaleFactor":1.0,"displayOriginX":0,)"
                          R"("displayOriginY":0,"path":"/tmp/shot.png","cached":false})");
  area.region.scale_factor = 1.5;
  area.region.display_origin_x = -1920;
  area.region.display_origin_y = 8;
  area.region.display_id = 2;
  area.cached = true;
  // The largest u64 does not fit a signed 64-bit integer or a double exactly, so a detour through
  // either would change it.
  area.window_id = std::numeric_limits<std::uint64_t>::max();
  area.excluded_window_ids = {5, 6};
  expect_round_trip(area,
                    R"({"x":-10,"y":20,"width":300,"height":200,"scaleFactor":1.5,"displayOriginX":-1920,)"
                    R"("displayOriginY":8,"displayId":2,"path":"/tmp/shot.png","cached":true,)"
                    R"("windowId":18446744073709551615,"excludedWindowIds":[5,6]})");

  ScrollCaptureStartRequest scroll;
  scroll.region.rect = {1, 2, 3, 4};
  scroll.auto_scroll_speed = AutoScrollSpeed::Fast;
  // An explicit false is written, while native_controls, never set here, produces no key. Unset
  // and false are thus different in the output.
  scroll.boundary_only = false;
  expect_round_trip(scroll,
                    R"({"x":1,"y":2,"width":3,"height":4,"scaleFactor":1.0,"displayOriginX":0,)"
                    R"("displayOriginY":0,"autoScrollSpeed":"fast","maxHeight":20000,"boundaryOnly":false})");

  // With nothing set the result is an empty object, since no field of this record has a default
  // that must be written.
  expect_round_trip(CameraPreviewRequest{}, "{}");
  expect_round_trip(
      CameraPreviewRequest{"cam0", "Webcam", "720p", true, -4, 9},
      R"({"deviceId":"cam0","deviceName":"Webcam","resolution":"720p","flipped":true,"x":-4,"y":9})");

  // An empty kinds list is still written, unlike excludedWindowIds, whose key disappears when the
  // list is empty.
  expect_round_trip(MediaDeviceListRequest{}, R"({"kinds":[]})");
  expect_round_trip(MediaDeviceListRequest{{MediaDeviceKind::Camera, MediaDeviceKind::Microphone}},
                    R"({"kinds":["camera","microphone"]})");

  // Only the path and one switch are set. The other switches and the frame rate appear with their
  // defaults, so a reader of the text sees every one of these settings.
  ScreenRecorderStartRequest start;
  start.output_path = "/v/X.kestrova/recording.mov";
  start.keyboard_enabled = true;
  expect_round_trip(start,
                    R"({"includeAudio":true,"micEnabled":false,"cameraEnabled":false,)"
                    R"("keyboardEnabled":true,"frameRate":60,"outputPath":"/v/X.kestrova/recording.mov"})");
  // x, y, width and height must be set together, as validate() refuses a partial set, although
  // this round trip does not call it. Keys come out in the record's own order and not in the order
  // of these assignments: iosDeviceId ends up after outputPath.
  start.x = -8;
  start.y = 0;
  start.width = 1920;
  start.height = 1080;
  start.display_id = 2;
  start.window_id = 77;
  start.excluded_window_ids = {9};
  start.mic_device_id = "mic0";
  start.mic_device_name = "Mic";
  start.camera_device_id = "cam0";
  start.camera_device_name = "Cam";
  start.ios_device_id = "p1";
  start.ios_device_name = "Phone";
  expect_round_trip(
      start, R"({"x":-8,"y":0,"width":1920,"height":1080,"displayId":2,"windowId":77,)"
             R"("excludedWindowIds":[9],"includeAudio":true,"micEnabled":false,"micDeviceId":"mic0",)"
             R"("micDeviceName":"Mic","cameraEnabled":false,"cameraDeviceId":"cam0",)"
             R"("cameraDeviceName":"Cam","keyboardEnabled":true,"frameRate":60,)"
             R"("outputPath":"/v/X.kestrova/recording.mov","iosDeviceId":"p1","iosDeviceName":"Phone"})");

  // The values are given by position: window id, colour, then the id of the window below. The two
  // optional ones leave no key when empty.
  expect_round_trip(RecordingOverlayShowWindowRequest{5, std::nullopt, std::nullopt}, R"({"windowId":5})");
  expect_round_trip(RecordingOverlayShowWindowRequest{5, "#ff0000", 99},
                    R"({"windowId":5,"color":"#ff0000","belowWindowId":99})");

  // Both values are tried because a writer that left out false would pass with true alone.
  expect_round_trip(ScreenRecorderToggleRequest{true}, R"({"enabled":true})");
  expect_round_trip(ScreenRecorderToggleRequest{false}, R"({"enabled":false})");
}

TEST(NormalizeHexColor, AcceptsSixHexDigitsAfterAnyNumberOfHashes) {
  // All leading hashes are dropped, exactly six hex digits must remain, and one hash is put in
  // front. The case of the digits is kept, so 1E1E1E gives #1E1E1E. Short forms, an alpha pair, a
  // leading space and a hash between the digits give no value.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"#1e1e1e", "#1e1e1e"},      {"1E1E1E", "#1E1E1E"},        {"##aBc123", "#aBc123"},
      {"###000000", "#000000"},    {"#1e1e1", std::nullopt},     {"#fff", std::nullopt},
      {"#1e1e1e80", std::nullopt}, {"red", std::nullopt},        {"#12345g", std::nullopt},
      {"", std::nullopt},          {"#", std::nullopt},          {"12#456", std::nullopt},
      {" #123456", std::nullopt},  {"rgb(1,2,3)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(normalize_hex_color(text), expected);
  }
}

TEST(AspectFitRect, CentresTheScaledSource) {
  struct Case {
    std::int32_t sw, sh;
    std::uint32_t tw, th;
    RectF expected;
  };
  // The scale is the smaller of the two ratios, and the spare room is split evenly. For 1000 x
  // 1000 into 1920 x 1080 the ratios are 1.92 and 1.08, so the result is 1080 x 1080 at x = (1920
  // - 1080) / 2 = 420. For 100 x 50 into 400 x 400 the scale is 4, giving 400 x 200 at y = 100. A
  // zero on either side has no usable ratio and yields an empty rectangle.
  const Case cases[] = {
      {1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
      {1000, 1000, 1920, 1080, {420, 0, 1080, 1080}},  // pillar-boxed
      {1920, 540, 1920, 1080, {0, 270, 1920, 540}},    // letter-boxed
      {100, 50, 400, 400, {0, 100, 400, 200}},         // scaled up
      {0, 50, 400, 400, {}},
      {100, 0, 400, 400, {}},
      {100, 50, 0, 400, {}},
      {100, 50, 400, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th);
    EXPECT_EQ(aspect_fit_rect(c.sw, c.sh, c.tw, c.th), c.expected);
  }
}

}  // namespace
}  // namespace kestrova
