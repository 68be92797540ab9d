// The output pins and offered media types of a splitter created from the module, as mkvsplit
// info reports them: the file connected to the splitter, nothing played, the module unloaded
// again.
#include <string>

#include <gtest/gtest.h>

#include "cli/module_pins.h"
#include "tests/module/module_fixture.h"

namespace nv::test {
namespace {

const char* Sample() { return NV_SOURCE_DIR "/samples/sample.mkv"; }

TEST(SplitterPins, TextAndJsonOfTheSample) {
  std::string text;
  ASSERT_EQ(DescribeSplitterPins(Sample(), ModuleOptions(), false, "  ", &text), S_OK);
  EXPECT_FALSE(ModuleMapped()) << "the module is let go again";
  // One block per pin in pin order, each type line indented below its pin.
  const std::size_t video = text.find("  pin Video\n    type 1: major=MEDIATYPE_Video subtype=MEDIASUBTYPE_AVC1 ");
  const std::size_t audio = text.find("  pin Audio\n    type 1: major=MEDIATYPE_Audio ");
  const std::size_t subtitle = text.find("  pin Subtitle\n    type 1: major=MEDIATYPE_TextSubtitle ");
  ASSERT_NE(video, std::string::npos) << text;
  ASSERT_NE(audio, std::string::npos) << text;
  ASSERT_NE(subtitle, std::string::npos) << text;
  EXPECT_LT(video, audio);
  EXPECT_LT(audio, subtitle);

  std::string json;
  ASSERT_EQ(DescribeSplitterPins(Sample(), ModuleOptions(), true, "", &json), S_OK);
  EXPECT_EQ(json.rfind("[{\"name\":\"Video\",\"types\":[{\"major\":\"MEDIATYPE_Video\"", 0), 0u) << json;
  EXPECT_NE(json.find("},{\"name\":\"Audio\",\"types\":["), std::string::npos) << json;
  EXPECT_NE(json.find("},{\"name\":\"Subtitle\",\"types\":["), std::string::npos) << json;
  EXPECT_EQ(json.back(), ']');
  EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(SplitterPins, Failures) {
  struct Row {
    const char* what;
    const char* file;
    const char* module;
    HRESULT expected;
  };
  const Row rows[] = {
      {"no such file", "/nonexistent/file.mkv", nullptr, E_FAIL},
      {"no such module", Sample(), "/nonexistent/module.so", CO_E_DLLNOTFOUND},
  };
  for (const Row& row : rows) {
    ModuleOptions options;
    options.modulePath = row.module;
    std::string out = "kept";
    EXPECT_EQ(DescribeSplitterPins(row.file, options, false, "", &out), row.expected) << row.what;
    EXPECT_EQ(out, "kept") << row.what;
  }
}

}  // namespace
}  // namespace nv::test
