/*
 * Checks the platform layer's text forms of HRESULT and GUID values and the binary layout of its
 * COM structures. The GUID test formats an identifier and parses the text back.
 */
#include <gtest/gtest.h>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/strmif.h"

#include <cstddef>
#include <string>

TEST(HResult, FormatsNameAndValue) {
  struct Row {
    HRESULT code;
    const char* text;
  };
  const Row rows[] = {
      {S_OK, "S_OK (0x00000000)"},
      {E_FAIL, "E_FAIL (0x80004005)"},
      {ERROR_MORE_DATA, "ERROR_MORE_DATA (0x000000EA)"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY (0x8007000E)"},
      {VFW_S_CANT_CUE, "VFW_S_CANT_CUE (0x00040268)"},
      {static_cast<HRESULT>(0x80001234u), "0x80001234"},
  };
  for (const Row& row : rows) {
    char buffer[64];
    EXPECT_EQ(std::string(FormatHResult(row.code, buffer, sizeof buffer)), row.text);
  }
  EXPECT_TRUE(FAILED(E_POINTER));
  // The raw Win32 code 0xEA has its top bit clear, so as an HRESULT it counts as success.
  EXPECT_TRUE(SUCCEEDED(ERROR_MORE_DATA));
}

TEST(Guid, FormatsAndParsesRegistryForm) {
  // The braced form has 38 characters and a terminator, which fits in 40.
  char text[40];
  FormatGuid(IID_IAsyncReader, text, sizeof text);
  EXPECT_STREQ(text, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}");
  GUID parsed{};
  ASSERT_TRUE(ParseGuid(text, &parsed));
  EXPECT_EQ(parsed, IID_IAsyncReader);
  EXPECT_TRUE(ParseGuid("56a868aa-0ad4-11ce-b03a-0020af0ba770", &parsed));
  // One digit short; the next line has a wrong separator.
  EXPECT_FALSE(ParseGuid("{56A868AA-0AD4-11CE-B03A-0020AF0BA77}", &parsed));
  EXPECT_FALSE(ParseGuid("{56A868AA_0AD4-11CE-B03A-0020AF0BA770}", &parsed));
  EXPECT_EQ(GuidFromFourCC(0x31435641).Data1, 0x31435641u);
}

// The structures keep the Windows layout (32-bit LONG/ULONG/BOOL).
TEST(Abi, StructureLayouts) {
  EXPECT_EQ(sizeof(GUID), 16u);
  EXPECT_EQ(sizeof(ALLOCATOR_PROPERTIES), 16u);
  EXPECT_EQ(offsetof(AM_MEDIA_TYPE, formattype), 44u);
  // formattype ends at 44 + 16 = 60, and the 8-byte pointer is aligned to 64.
  EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pUnk), 64u);
  EXPECT_EQ(offsetof(AM_MEDIA_TYPE, cbFormat), 72u);
  EXPECT_EQ(offsetof(AM_MEDIA_TYPE, pbFormat), 80u);
  EXPECT_EQ(sizeof(AM_MEDIA_TYPE), 88u);
}
